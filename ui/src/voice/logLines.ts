// The voice module's diagnostic lines, written to the core's voice log.

/** "{label}: {elapsed}ms", the elapsed time since the start rounded to a whole millisecond. */
export function timedLine(label: string, startMs: number, nowMs: number): string {
  return `${label}: ${Math.round(nowMs - startMs)}ms`;
}

/** How an error reads in a log line: "{name}: {message}" for error objects, a string as it is, else JSON. */
export function describeError(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (typeof error === "string") return error;
  try {
    const json = JSON.stringify(error);
    return json === undefined ? String(error) : json;
  } catch {
    return String(error);
  }
}

/** "{context}: {error}". */
export function errorLine(context: string, error: unknown): string {
  return `${context}: ${describeError(error)}`;
}
