import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./frame/App";
import { readTokenAhead } from "./service/token";

// The session restore starts with this read; its bridge round trips run while the
// first screen is drawn.
readTokenAhead();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
