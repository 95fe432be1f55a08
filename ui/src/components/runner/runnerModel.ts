// The runner mode's rules that do not need a view: which collection is
// shown, the step selection, the delay field, the request sent to the core,
// the report texts and their file name, and what each result card shows.
import type {
  AssertionResult,
  CollectionFile,
  CollectionRunReport,
  CollectionRunRequest,
  EnvVariable,
  ExtractionResult,
  HttpRequestSpec,
  RunnerProgress,
} from '../../model/types';
import { numberOr } from '../../model/numberField';

export type ReportFormat = 'markdown' | 'junit';
export const REPORT_FORMATS: readonly ReportFormat[] = ['markdown', 'junit'];

/** The collection chosen when the mode opens: the active one, else the first, else none. */
export function initialCollectionId(collections: readonly CollectionFile[], activeCollectionId: string): string {
  if (activeCollectionId !== '') return activeCollectionId;
  return collections[0]?.id ?? '';
}

/** The collection shown: the one with the chosen id, else the first, else none. */
export function shownCollection(collections: readonly CollectionFile[], chosenId: string): CollectionFile | null {
  return collections.find((c) => c.id === chosenId) ?? collections[0] ?? null;
}

/** The option text of a collection in the select: "name (n)". */
export function collectionOptionLabel(collection: CollectionFile): string {
  return `${collection.name} (${collection.requests.length})`;
}

export function allRequestIds(collection: CollectionFile | null): string[] {
  return collection ? collection.requests.map((r) => r.id) : [];
}

/** Ticking appends the id (once); unticking removes it. The order is the order of ticking. */
export function toggleSelection(selected: readonly string[], id: string, checked: boolean): string[] {
  if (checked) return selected.includes(id) ? [...selected] : [...selected, id];
  return selected.filter((s) => s !== id);
}

/**
 * The delay field: the entered number, never below 0; an empty or
 * non-numeric entry counts as 0. Larger values and fractions are kept as
 * entered; a run checks the value against RUNNER_DELAY_RULE before it starts
 * (the core caps the delay, and a fraction is refused in the page).
 */
export function parseDelay(text: string): number {
  return Math.max(0, numberOr(text, 0, false));
}

/** "(selected/total)" after the steps head. */
export function selectionCount(selected: readonly string[], collection: CollectionFile | null): string {
  return `(${selected.length}/${collection?.requests.length ?? 0})`;
}

/** "A:n" and "E:n" for the enabled assertions and extractors of a request, when there are any. */
export function requestBadges(request: HttpRequestSpec): string[] {
  const badges: string[] = [];
  const assertions = request.assertions.filter((a) => a.enabled).length;
  const extractors = request.extractors.filter((e) => e.enabled).length;
  if (assertions > 0) badges.push(`A:${assertions}`);
  if (extractors > 0) badges.push(`E:${extractors}`);
  return badges;
}

export interface RunOptions {
  delayMs: number;
  stopOnFailure: boolean;
  persistExtractedVars: boolean;
}

/**
 * What "run_collection" receives: the collection as the front end holds it
 * (unsaved edits of the HTTP editor are not in it), the selection in the
 * order of ticking and the active profile's whole variable list. Nothing to
 * run gives null.
 */
export function buildRunRequest(
  collection: CollectionFile | null,
  selected: readonly string[],
  envVariables: readonly EnvVariable[],
  options: RunOptions,
): CollectionRunRequest | null {
  if (!collection || selected.length === 0) return null;
  return {
    collectionId: collection.id,
    collectionName: collection.name,
    requests: collection.requests,
    selectedRequestIds: [...selected],
    envVariables: [...envVariables],
    delayMs: options.delayMs,
    stopOnFailure: options.stopOnFailure,
    persistExtractedVars: options.persistExtractedVars,
  };
}

/** The report text that Copy and Save take. */
export function reportText(report: CollectionRunReport | null, format: ReportFormat): string {
  if (!report) return '';
  return (format === 'junit' ? report.junitXml : report.markdownReport) ?? '';
}

/**
 * The suggested file name of a saved report: the collection name lower-cased,
 * each run of characters outside a-z and 0-9 turned into one "-" (dashes at
 * the ends stay), "report" when that leaves nothing, then "-run-report." and
 * the format's extension.
 */
export function reportFileName(collectionName: string, format: ReportFormat): string {
  const slug = collectionName.toLowerCase().replace(/[^a-z0-9]+/g, '-') || 'report';
  return `${slug}-run-report.${format === 'junit' ? 'xml' : 'md'}`;
}

/** The running line's step part: "[i/n] name", or "" before any progress. */
export function progressLabel(progress: RunnerProgress | null): string {
  if (!progress) return '';
  return `[${progress.stepIndex + 1}/${progress.totalSteps}] ${progress.requestName}`;
}

/** The values of the four chips above the result cards (the duration still in milliseconds). */
export function summaryValues(report: CollectionRunReport) {
  return {
    passed: `${report.passedSteps}/${report.totalSteps}`,
    failed: `${report.failedSteps}`,
    assertions: `${report.passedAssertions}/${report.totalAssertions}`,
    durationMs: report.totalDurationMs,
  };
}

export interface ExtractionChip {
  text: string;
  matched: boolean;
}

/** "targetVar = value" when matched, else "targetVar = (no match)". */
export function extractionChip(result: ExtractionResult): ExtractionChip {
  const matched = result.matched;
  return { text: `${result.targetVar} = ${matched ? (result.value ?? '') : '(no match)'}`, matched };
}

/** "✓ kind (actual)" or "✗ kind (actual)", with the kind's wire value. */
export function assertionChip(result: AssertionResult): { text: string; passed: boolean } {
  return { text: `${result.passed ? '✓' : '✗'} ${result.kind} (${result.actual})`, passed: result.passed };
}
