import { openInFileManager } from "../machine/openWorkingDir";

// Temporary screen until the routes and the layout land.
export function App() {
  return (
    <main className="flex min-h-screen items-center justify-center bg-white text-slate-900">
      <h1 className="text-2xl font-semibold" onDoubleClick={() => void openInFileManager("/")}>
        harbourFox
      </h1>
    </main>
  );
}
