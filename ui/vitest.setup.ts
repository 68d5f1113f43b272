// The test files share their worker's module registry and page document (isolate: false in
// vite.config.ts): each file starts from fresh modules of our own and an empty document and
// storage, as it would in a worker of its own, without building a new document and loading the
// libraries again for every file.
import { vi } from "vitest";

vi.resetModules();
vi.useRealTimers();
if (typeof document !== "undefined") {
  document.head.innerHTML = "";
  document.body.innerHTML = "";
  localStorage.clear();
  sessionStorage.clear();
}
