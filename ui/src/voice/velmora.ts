/**
 * Starts the voice module in the desktop window: microphone capture, the voice
 * shortcut and the window drag from the drag region.
 *
 * Nothing is wired yet: the workspace page already loads this module only in the
 * desktop app and calls this once after mounting, so the capture code drops in here.
 */
export async function initializeVelmora(): Promise<void> {}
