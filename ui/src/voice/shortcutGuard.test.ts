import { describe, expect, it } from "vitest";
import { ShortcutGuard } from "./shortcutGuard";

describe("ShortcutGuard", () => {
  const cases: { name: string; presses: number[]; accepted: boolean[] }[] = [
    { name: "the first press", presses: [5], accepted: [true] },
    { name: "two presses 500 ms apart", presses: [0, 500], accepted: [true, false] },
    { name: "two presses exactly 700 ms apart", presses: [0, 700], accepted: [true, true] },
    // Ignored presses do not move the window: 1,399 is measured from 700.
    {
      name: "a burst measured from the last accepted press",
      presses: [0, 500, 700, 1_200, 1_399, 1_400],
      accepted: [true, false, true, false, false, true],
    },
  ];
  for (const { name, presses, accepted } of cases) {
    it(name, () => {
      let now = 0;
      const guard = new ShortcutGuard(() => now);
      const results = presses.map((at) => {
        now = at;
        return guard.accept();
      });
      expect(results, name).toEqual(accepted);
    });
  }
});
