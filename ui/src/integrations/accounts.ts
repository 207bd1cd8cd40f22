import { isCalendarKind, type AuthFamily } from "./kinds";
import { shownName, type IntegrationRecord } from "./records";

// The settings list of connected accounts: Google and Microsoft records grouped
// by family and account, one disconnect button per connected capability.

export type Capability = "calendar" | "mail";

export interface AccountCapability {
  capability: Capability;
  label: string;
  record: IntegrationRecord;
}

export interface AccountGroup {
  key: string;
  family: AuthFamily;
  displayName: string;
  email: string;
  capabilities: AccountCapability[];
}

const GROUPED_FAMILIES: readonly AuthFamily[] = ["google", "microsoft"];

function accountKey(record: IntegrationRecord): string {
  const account = record.accountId?.trim() || record.externalAccountId.trim() || shownName(record);
  return `${record.authProvider}:${account.toLowerCase()}`;
}

/**
 * Groups the connected Google and Microsoft records. `capabilityLabel` names a
 * capability in the panel's language; capabilities sort by that label, groups
 * by family and e-mail.
 */
export function accountGroups(
  records: readonly IntegrationRecord[],
  capabilityLabel: (capability: Capability) => string,
): AccountGroup[] {
  const groups = new Map<string, AccountGroup>();
  for (const record of records) {
    if (record.status !== "connected" || !GROUPED_FAMILIES.includes(record.authProvider)) continue;
    const key = accountKey(record);
    let group = groups.get(key);
    if (!group) {
      group = {
        key,
        family: record.authProvider,
        displayName: shownName(record),
        email: record.externalAccountId,
        capabilities: [],
      };
      groups.set(key, group);
    }
    const capability: Capability = isCalendarKind(record.provider) ? "calendar" : "mail";
    group.capabilities.push({ capability, label: capabilityLabel(capability), record });
  }
  const sorted = [...groups.values()];
  for (const group of sorted) group.capabilities.sort((a, b) => a.label.localeCompare(b.label));
  sorted.sort((a, b) => a.family.localeCompare(b.family) || a.email.localeCompare(b.email));
  return sorted;
}
