/** Presses closer together than this to the last accepted one are ignored. */
export const SHORTCUT_GUARD_MS = 700;

/** Accepts a voice-shortcut press unless it comes within 700 ms of the last accepted one. */
export class ShortcutGuard {
  private lastAccepted: number | null = null;

  constructor(private readonly now: () => number) {}

  /** True when the press counts; it then becomes the last accepted press. */
  accept(): boolean {
    const now = this.now();
    if (this.lastAccepted !== null && now - this.lastAccepted < SHORTCUT_GUARD_MS) return false;
    this.lastAccepted = now;
    return true;
  }
}
