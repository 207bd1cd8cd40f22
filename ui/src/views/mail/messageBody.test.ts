import { describe, expect, it } from "vitest";
import { messagePlainText, shownBody } from "./messageBody";

function html(message: string): { markup: string; blockedImages: number } {
  const shown = shownBody(message);
  if (shown.kind !== "html") throw new Error(`read as text: ${message}`);
  return { markup: shown.root.innerHTML, blockedImages: shown.blockedImages };
}

describe("message bodies", () => {
  it("keeps plain text as text, angle brackets and all", () => {
    expect(shownBody("a < b and c > d\n<not a tag>")).toEqual({ kind: "text", text: "a < b and c > d\n<not a tag>" });
  });

  it.each([
    ["<p>hi<script>window.__ran = 1</script></p>", "<p>hi</p>"],
    ['<p onclick="steal()" style="position:fixed">hi</p>', "<p>hi</p>"],
    ['<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ['<a href=" https://example.com/a ">x</a>', '<a href=" https://example.com/a " rel="noopener noreferrer">x</a>'],
    ['<div><iframe src="https://evil.example"></iframe><form action="/x"><input></form>ok</div>', "<div>ok</div>"],
    ["<style>body{background:url(https://t.example/p)}</style><b>x</b>", "<b>x</b>"],
    ['<svg><image href="https://t.example/p"/></svg><i>x</i>', "<i>x</i>"],
    ['<custom-tag data-x="1"><p>kept</p></custom-tag>', "<p>kept</p>"],
    [
      '<table><tr><td colspan="2" bgcolor="red">c</td></tr></table>',
      '<table><tbody><tr><td colspan="2">c</td></tr></tbody></table>',
    ],
  ])("sanitises %s", (message, expected) => {
    expect(html(message).markup).toBe(expected);
  });

  it("leaves remote pictures out and counts them; pictures in the message stay", () => {
    const embedded = "data:image/png;base64,iVBORw0KGgo=";
    const shown = html(
      `<p><img src="https://tracker.example/p.gif" alt="logo"><img src="//cdn.example/x.png">` +
        `<img src="cid:part1"><img src="${embedded}" alt="pic"></p>`,
    );
    expect(shown.blockedImages).toBe(3);
    expect(shown.markup).toBe(`<p>[logo]<img src="${embedded}" alt="pic"></p>`);
  });

  it("quotes HTML as the text of its sanitised copy, one line per block, and text as it is", () => {
    expect(
      messagePlainText(
        "<html><body><p>Report <b>attached</b>.</p><script>x()</script><div>Line  one<br>Line two</div>" +
          '<img src="https://t.example/p" alt="logo"><p>\n  Regards,\n Bob </p></body></html>',
      ),
    ).toBe("Report attached.\n\nLine one\nLine two\n[logo]\nRegards, Bob");
    expect(messagePlainText("  plain\n\n\n\ntext ")).toBe("  plain\n\n\n\ntext ");
  });
});
