// The prompt card's extraction status, mirrored into page globals so that a
// view mounted later can show it without waiting for the next event.

declare global {
  interface Window {
    __velmoraTodoExtractionLoading?: boolean;
    __velmoraTodoExtractionError?: string | null;
  }
}

/** True while the prompt card is extracting or loading todos. */
export function getTodoExtractionLoading(): boolean {
  return typeof window !== "undefined" && window.__velmoraTodoExtractionLoading === true;
}

/** The prompt card's last extraction error, or null. */
export function getTodoExtractionError(): string | null {
  if (typeof window === "undefined") return null;
  const error = window.__velmoraTodoExtractionError;
  return typeof error === "string" ? error : null;
}

/** Sets both globals; call it before publishing the todo output. */
export function setTodoExtractionStatus(loading: boolean, error: string | null): void {
  if (typeof window === "undefined") return;
  window.__velmoraTodoExtractionLoading = loading;
  window.__velmoraTodoExtractionError = error;
}
