// The environments dialog's draft: a private copy of the environments file
// whose rows are edited per profile, and which secret rows are revealed.
// Profiles are neither added, removed nor renamed here, and the active
// profile (activeId) is never changed.
import type { EnvVariable, EnvironmentProfile, EnvironmentsFile } from '../../model/types';

/** The profile shown first when there is no profile at all. */
export const FALLBACK_PROFILE_ID = 'dev';

export function environmentsDraft(envs: EnvironmentsFile): EnvironmentsFile {
  return structuredClone(envs);
}

/** The profile edited first: the active one, else the first, else "dev". */
export function initialProfileId(envs: EnvironmentsFile): string {
  if (envs.profiles.some((p) => p.id === envs.activeId)) return envs.activeId;
  return envs.profiles[0]?.id ?? FALLBACK_PROFILE_ID;
}

function profileIndex(draft: EnvironmentsFile, profileId: string): number {
  return draft.profiles.findIndex((p) => p.id === profileId);
}

export function selectedProfile(draft: EnvironmentsFile, profileId: string): EnvironmentProfile | null {
  const i = profileIndex(draft, profileId);
  return i >= 0 ? draft.profiles[i] : null;
}

function withVariables(
  draft: EnvironmentsFile,
  profileId: string,
  change: (variables: EnvVariable[]) => EnvVariable[],
): EnvironmentsFile {
  const at = profileIndex(draft, profileId);
  if (at < 0) return draft;
  return {
    ...draft,
    profiles: draft.profiles.map((p, i) => (i === at ? { ...p, variables: change(p.variables) } : p)),
  };
}

export function updateVariable(
  draft: EnvironmentsFile,
  profileId: string,
  index: number,
  patch: Partial<EnvVariable>,
): EnvironmentsFile {
  return withVariables(draft, profileId, (vars) => vars.map((v, i) => (i === index ? { ...v, ...patch } : v)));
}

export function addVariable(draft: EnvironmentsFile, profileId: string): EnvironmentsFile {
  return withVariables(draft, profileId, (vars) => [...vars, { key: '', value: '', secret: false, enabled: true }]);
}

export function removeVariable(draft: EnvironmentsFile, profileId: string, index: number): EnvironmentsFile {
  return withVariables(draft, profileId, (vars) => vars.filter((_, i) => i !== index));
}

// Which secret rows show their value, keyed by profile id, "-" and the row
// index; every row starts hidden.
export type RevealFlags = ReadonlySet<string>;

export function revealKey(profileId: string, index: number): string {
  return `${profileId}-${index}`;
}

export function isRevealed(flags: RevealFlags, profileId: string, index: number): boolean {
  return flags.has(revealKey(profileId, index));
}

export function toggleReveal(flags: RevealFlags, profileId: string, index: number): RevealFlags {
  const next = new Set(flags);
  const key = revealKey(profileId, index);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

/**
 * The flags after a row of a profile is removed: the rows below it move up
 * with their own flags, so no row inherits the revealed state of the one
 * that used to stand in its place.
 */
export function revealAfterRemove(flags: RevealFlags, profileId: string, index: number, rowCount: number): RevealFlags {
  const next = new Set(flags);
  for (let i = index; i < rowCount; i++) next.delete(revealKey(profileId, i));
  for (let i = index + 1; i < rowCount; i++) {
    if (flags.has(revealKey(profileId, i))) next.add(revealKey(profileId, i - 1));
  }
  return next;
}
