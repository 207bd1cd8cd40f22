// How a message text is shown. Plain text stays text. HTML (Outlook hands
// bodies over as HTML) is parsed in an inert document and copied over element
// by element from an allow-list: no script, no frames, no forms, no event
// handlers, no styles, and no address that would load anything. Remote
// pictures become a note; only pictures carried in the message (data:) show.

export type ShownBody =
  | { kind: "text"; text: string }
  | {
      kind: "html";
      /** The sanitised copy, a detached element whose children are shown as they are (never re-parsed). */
      root: HTMLElement;
      /** Remote pictures left out. */
      blockedImages: number;
    };

const HTML_HINT = /<(html|head|body|div|p|br|table|span|a|font|meta|img|b|i|strong|em|ul|ol|li|h[1-6])\b[^>]*>/i;

/** True when the message text reads as HTML rather than plain text. */
export function looksLikeHtml(text: string): boolean {
  return HTML_HINT.test(text);
}

// Elements copied with their children. Anything else is dropped with its
// children when it is in DROPPED, else replaced by its children.
const ALLOWED = new Set([
  "a",
  "abbr",
  "address",
  "b",
  "blockquote",
  "br",
  "caption",
  "center",
  "code",
  "col",
  "colgroup",
  "dd",
  "del",
  "div",
  "dl",
  "dt",
  "em",
  "font",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "hr",
  "i",
  "img",
  "ins",
  "kbd",
  "li",
  "mark",
  "ol",
  "p",
  "pre",
  "q",
  "s",
  "small",
  "span",
  "strike",
  "strong",
  "sub",
  "sup",
  "table",
  "tbody",
  "td",
  "tfoot",
  "th",
  "thead",
  "tr",
  "tt",
  "u",
  "ul",
]);
const DROPPED = new Set([
  "script",
  "style",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "form",
  "input",
  "button",
  "select",
  "textarea",
  "link",
  "meta",
  "base",
  "head",
  "title",
  "svg",
  "math",
  "template",
  "noscript",
  "audio",
  "video",
  "source",
  "track",
  "canvas",
  "portal",
  "dialog",
]);
const ATTRIBUTES: Readonly<Record<string, readonly string[]>> = {
  "*": ["title", "dir", "lang", "align"],
  a: ["href"],
  img: ["src", "alt", "width", "height"],
  td: ["colspan", "rowspan"],
  th: ["colspan", "rowspan"],
  col: ["span"],
  ol: ["start"],
};
const SAFE_LINK = /^(https?:|mailto:)/i;
const EMBEDDED_PICTURE = /^data:image\/(png|gif|jpeg|webp);base64,[a-z0-9+/=\s]*$/i;

function copyChildren(from: Node, to: Node, target: Document, counts: { blockedImages: number }): void {
  for (const child of Array.from(from.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      to.appendChild(target.createTextNode(child.textContent ?? ""));
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      copyElement(child as Element, to, target, counts);
    }
  }
}

function copyElement(element: Element, to: Node, target: Document, counts: { blockedImages: number }): void {
  const name = element.localName.toLowerCase();
  if (DROPPED.has(name)) return;
  if (!ALLOWED.has(name)) {
    copyChildren(element, to, target, counts);
    return;
  }
  if (name === "img") {
    const src = (element.getAttribute("src") ?? "").trim();
    if (!EMBEDDED_PICTURE.test(src)) {
      counts.blockedImages += 1;
      const alt = (element.getAttribute("alt") ?? "").trim();
      if (alt !== "") to.appendChild(target.createTextNode(`[${alt}]`));
      return;
    }
  }
  const copy = target.createElement(name);
  const allowed = [...(ATTRIBUTES["*"] ?? []), ...(ATTRIBUTES[name] ?? [])];
  for (const attribute of allowed) {
    const value = element.getAttribute(attribute);
    if (value === null) continue;
    if (attribute === "href" && !SAFE_LINK.test(value.trim())) continue;
    copy.setAttribute(attribute, value);
  }
  if (name === "a" && copy.hasAttribute("href")) copy.setAttribute("rel", "noopener noreferrer");
  copyChildren(element, copy, target, counts);
  to.appendChild(copy);
}

/** The message text ready to show: text as it is, or HTML with only what is safe to show left. */
export function shownBody(message: string): ShownBody {
  if (!looksLikeHtml(message)) return { kind: "text", text: message };
  // A document made by DOMParser runs no script and loads nothing; the copy
  // is built in the page's document with nothing in it that could.
  const parsed = new DOMParser().parseFromString(message, "text/html");
  const root = document.createElement("div");
  const counts = { blockedImages: 0 };
  copyChildren(parsed.body, root, document, counts);
  return { kind: "html", root, blockedImages: counts.blockedImages };
}

const BLOCKS = new Set([
  "address",
  "blockquote",
  "center",
  "dd",
  "div",
  "dl",
  "dt",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "hr",
  "li",
  "ol",
  "p",
  "pre",
  "table",
  "tr",
  "ul",
]);

function appendText(node: Node, out: string[]): void {
  if (node.nodeType === Node.TEXT_NODE) {
    out.push((node.textContent ?? "").replace(/\s+/g, " "));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const name = (node as Element).localName;
  if (name === "br") {
    out.push("\n");
    return;
  }
  const block = BLOCKS.has(name);
  if (block) out.push("\n");
  for (const child of Array.from(node.childNodes)) appendText(child, out);
  if (block) out.push("\n");
  else if (name === "td" || name === "th") out.push("\t");
}

/**
 * The message as plain text, for quoting in a reply: text stays as it is;
 * HTML gives the text of its sanitised copy, one line per block.
 */
export function messagePlainText(message: string): string {
  const shown = shownBody(message);
  if (shown.kind === "text") return shown.text;
  const out: string[] = [];
  appendText(shown.root, out);
  return out
    .join("")
    .split("\n")
    .map((line) => line.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
