import { describe, expect, it } from "vitest";
import {
  activeDraftVersionId,
  addDraftVersion,
  createDraftVersion,
  draftVersionMarkLabel,
  parseDraftVersions,
  readDraftVersions,
  storeDraftVersions,
  type DraftVersion,
} from "./draftVersions";
import { STORAGE_KEYS } from "../storageKeys";

function version(fingerprint: string, id = fingerprint): DraftVersion<string> {
  return { id, createdAt: "2026-03-04T05:06:00.000Z", label: fingerprint, fingerprint, snapshot: fingerprint };
}

const acceptStrings = (snapshot: unknown) => (typeof snapshot === "string" ? snapshot : null);

describe("draft versions", () => {
  it("makes ids from the creation time and six base-36 characters", () => {
    const created = createDraftVersion({ label: "a", fingerprint: "f", snapshot: 1 }, new Date(Date.UTC(2026, 0, 2)));
    expect(created.createdAt).toBe("2026-01-02T00:00:00.000Z");
    expect(created.id).toMatch(/^2026-01-02T00:00:00\.000Z-[0-9a-z]{6}$/);
  });

  it("adds new content first, ignores a repeat of the newest and blank fingerprints", () => {
    const list = [version("b"), version("a")];
    expect(addDraftVersion(list, version("b", "b2"))).toEqual(list);
    expect(addDraftVersion(list, version("  ", "blank"))).toEqual(list);
    expect(addDraftVersion(list, version("a", "a2")).map((v) => v.id)).toEqual(["a2", "b"]);
  });

  it("keeps at most 18 versions, dropping the oldest", () => {
    let list: DraftVersion<string>[] = [];
    for (let i = 1; i <= 19; i += 1) list = addDraftVersion(list, version(`v${i}`));
    expect(list).toHaveLength(18);
    expect(list[0]?.id).toBe("v19");
    expect(list.at(-1)?.id).toBe("v2");
  });

  it("drops unreadable entries and names unlabelled ones Version", () => {
    const raw = [
      "text",
      null,
      { id: "", createdAt: "t", fingerprint: "f", snapshot: "s" },
      { id: "x", createdAt: "t", fingerprint: "", snapshot: "s" },
      { id: "y", createdAt: "t", fingerprint: "f", snapshot: 5 },
      { id: "z", createdAt: "t", fingerprint: "f", snapshot: "s" },
    ];
    expect(parseDraftVersions(raw, acceptStrings)).toEqual([
      { id: "z", createdAt: "t", label: "Version", fingerprint: "f", snapshot: "s" },
    ]);
    expect(parseDraftVersions({ not: "a list" }, acceptStrings)).toEqual([]);
  });

  it("round-trips through storage and reads broken JSON as none", () => {
    storeDraftVersions(STORAGE_KEYS.invoiceWorkspaceHistory, [version("a")]);
    expect(readDraftVersions(STORAGE_KEYS.invoiceWorkspaceHistory, acceptStrings)).toEqual([version("a")]);
    localStorage.setItem(STORAGE_KEYS.invoiceWorkspaceHistory, "{");
    expect(readDraftVersions(STORAGE_KEYS.invoiceWorkspaceHistory, acceptStrings)).toEqual([]);
  });

  it("labels marks by position and time, the current one with 現在", () => {
    const entry = { ...version("a"), createdAt: new Date(2026, 2, 4, 5, 6).toISOString() };
    expect(draftVersionMarkLabel(entry, 2, false)).toBe("履歴2: 3/4 05:06");
    expect(draftVersionMarkLabel(entry, 1, true)).toBe("現在: 3/4 05:06");
    expect(draftVersionMarkLabel({ ...entry, createdAt: "later" }, 3, false)).toBe("履歴3: a");
    expect(activeDraftVersionId([version("b"), version("a")], "a")).toBe("a");
    expect(activeDraftVersionId([version("b")], "c")).toBeNull();
  });
});
