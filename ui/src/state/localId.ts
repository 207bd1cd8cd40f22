/**
 * Returns a fresh id for a record that exists only in this page: a random UUID
 * where the platform offers one, else "local-" + milliseconds + "-" + random hex.
 */
export function createLocalId(): string {
  const cryptoApi = (globalThis as { crypto?: Crypto }).crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") {
    try {
      return cryptoApi.randomUUID();
    } catch {
      // randomUUID exists but is refused outside a secure context; fall through.
    }
  }
  const random = Math.floor(Math.random() * 0x1_0000_0000)
    .toString(16)
    .padStart(8, "0");
  return `local-${Date.now()}-${random}`;
}
