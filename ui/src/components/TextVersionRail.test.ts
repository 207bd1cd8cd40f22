import { mount } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import TextVersionRail from "./TextVersionRail.vue";
import type { DraftVersion } from "../state/draftVersions";

const entries: DraftVersion<string>[] = [
  { id: "new", createdAt: new Date(2026, 0, 2, 9, 5).toISOString(), label: "b", fingerprint: "b", snapshot: "b" },
  { id: "old", createdAt: new Date(2026, 0, 1, 18, 30).toISOString(), label: "a", fingerprint: "a", snapshot: "a" },
];

function mountRail(activeId: string | null, onRestore: (entry: DraftVersion<string>) => void = () => {}) {
  return mount(
    defineComponent({
      render: () =>
        h(TooltipProvider, null, () =>
          h(TextVersionRail<string>, { entries, activeId, label: "成果物文面履歴", onRestore }),
        ),
    }),
  );
}

describe("TextVersionRail", () => {
  it("names each mark by its position and time and marks the current one", () => {
    const wrapper = mountRail("new");
    expect(wrapper.get("nav").attributes("aria-label")).toBe("成果物文面履歴");
    const marks = wrapper.findAll("button");
    expect(marks.map((m) => m.attributes("aria-label"))).toEqual(["現在: 1/2 09:05", "履歴2: 1/1 18:30"]);
    expect(marks[0]!.attributes("aria-current")).toBe("true");
    expect(marks[1]!.attributes("aria-current")).toBeUndefined();
  });

  it("asks to restore the clicked entry", async () => {
    const restored: string[] = [];
    const wrapper = mountRail(null, (entry) => restored.push(entry.id));
    await wrapper.findAll("button")[1]!.trigger("click");
    expect(restored).toEqual(["old"]);
  });
});
