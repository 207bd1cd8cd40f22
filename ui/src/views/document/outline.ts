// The outline: the headings of the editor's content, in order.

export interface OutlineEntry {
  id: string;
  level: number;
  text: string;
}

const HEADING_SELECTOR = "h1, h2, h3, h4, h5, h6";
const ZERO_WIDTH = /[\u200B-\u200D\uFEFF]/g;

function headingsIn(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(HEADING_SELECTOR));
}

function entryOf(heading: HTMLElement, index: number): OutlineEntry {
  const tag = heading.tagName.toLowerCase();
  const text = (heading.textContent ?? "").replace(ZERO_WIDTH, "").trim() || `見出し${index + 1}`;
  return { id: `heading-${index}-${tag}-${text}`, level: Number(tag.slice(1)), text };
}

/** The outline of the headings under `root`. */
export function readOutline(root: ParentNode): OutlineEntry[] {
  return headingsIn(root).map(entryOf);
}

/** Scrolls the heading of the entry into view, smoothly, to the top. Returns false when it is gone. */
export function scrollToOutlineEntry(root: ParentNode, id: string): boolean {
  const heading = headingsIn(root).find((element, index) => entryOf(element, index).id === id);
  if (!heading) return false;
  heading.scrollIntoView({ behavior: "smooth", block: "start" });
  return true;
}
