// Placeholder until the page is built.
export function FactoryFloorPage() {
  return <div>FactoryFloorPage</div>;
}
