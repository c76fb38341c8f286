// Decodes and parses large JSON answers off the window's thread.
import { answerParse, WORKER_READY, type ParseRequest } from "./jsonBytes";

// The worker's own scope; the project's type library describes a window.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ParseRequest>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (event) => {
  scope.postMessage(answerParse(event.data));
};
scope.postMessage(WORKER_READY);
