import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// The findBy and waitFor queries end on what they wait for; their limit only ends a hung
// case (below the case limit of vite.config.ts), so that a loaded machine, where the first
// render of the application takes seconds, cannot fail one that runs slowly.
configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
});
