// Placeholder until the page is built.
export function MachinePage() {
  return <div>MachinePage</div>;
}
