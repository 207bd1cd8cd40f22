// Edit instructions typed in document mode arrive as a page event right after
// the prompt card asked for the document tab, while the document view may not
// exist yet (its code loads on first use). The workspace takes every such
// event here, and the view collects them once it is there, so none is lost.

type EditRequestHandler = (instruction: string) => void;

const waiting: string[] = [];
let handler: EditRequestHandler | null = null;

/** Hands an instruction to the document view, or keeps it until the view takes requests. */
export function deliverDocumentEditRequest(instruction: unknown): void {
  if (typeof instruction !== "string" || instruction.trim() === "") return;
  if (handler) handler(instruction);
  else waiting.push(instruction);
}

/**
 * Makes `next` the receiver of edit requests, first with the ones that waited.
 * Returns the function that stops receiving.
 */
export function receiveDocumentEditRequests(next: EditRequestHandler): () => void {
  handler = next;
  for (const instruction of waiting.splice(0)) next(instruction);
  return () => {
    if (handler === next) handler = null;
  };
}
