// Placeholder until the page is built.
export function CommitPage() {
  return <div>CommitPage</div>;
}
