// Placeholder until the page is built.
export function CompareCommitsPage() {
  return <div>CompareCommitsPage</div>;
}
