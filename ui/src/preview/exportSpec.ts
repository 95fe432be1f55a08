// The browser preview's collection export: a short document in the chosen
// format, made of the requests' names, methods and URLs.
import type { CollectionFile, EnvironmentsFile, ExportFormat, ExportedSpec, HttpRequestSpec } from '../model/types';
import { randomUuid } from '../model/resolve';

export const EXPORT_MASK = '[REDACTED]';

const WHITE_SPACE = /^\p{White_Space}$/u;

/** The file-name slug of a collection name, as the workspace makes it. */
export function collectionSlug(name: string, uuid: () => string = randomUuid): string {
  let mapped = '';
  for (const ch of name ?? '') {
    if (/^[A-Za-z0-9]$/.test(ch)) mapped += ch.toLowerCase();
    else if (ch === '-' || ch === '_') mapped += ch;
    else if (WHITE_SPACE.test(ch)) mapped += '-';
    else mapped += '_';
  }
  const trimmed = mapped.replace(/^[-_]+|[-_]+$/g, '');
  return trimmed !== '' ? trimmed.slice(0, 64) : `collection-${uuid().slice(0, 8)}`;
}

const upper = (method: string) => (method ?? '').toUpperCase();

function markdown(c: CollectionFile): string {
  const lines = [`# ${c.name}`, '', `> Exported by **Harbinet** · ${c.requests.length} endpoint(s)`, ''];
  if (c.requests.length > 0) {
    lines.push('## Table of Contents', '');
    c.requests.forEach((r, i) => lines.push(`${i + 1}. \`${upper(r.method)}\` **${r.name}** — \`${r.url}\``));
    lines.push('');
  }
  return lines.map((l) => `${l}\n`).join('');
}

function postman(c: CollectionFile): string {
  return `${JSON.stringify(
    {
      info: {
        name: c.name,
        description: c.description,
        schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json',
      },
      item: c.requests.map((r) => ({ name: r.name, request: { method: upper(r.method), url: { raw: r.url } } })),
    },
    null,
    2,
  )}\n`;
}

/** The path part of a request URL for the OpenAPI document: no origin, no query, placeholders as {name}. */
export function openApiPath(url: string): string {
  let rest = (url ?? '').replace(/^\{\{[^}]*\}\}/, '').replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/, '');
  rest = rest.split(/[?#]/)[0];
  rest = rest.replace(/\{\{\s*([^}]*?)\s*\}\}/g, '{$1}');
  return rest.startsWith('/') ? rest : `/${rest}`;
}

// JSON's string form is a YAML double-quoted scalar.
const yamlText = (text: string) => JSON.stringify(text ?? '');

function openApi(c: CollectionFile): string {
  const paths = new Map<string, Map<string, HttpRequestSpec>>();
  for (const r of c.requests) {
    const path = openApiPath(r.url);
    const method = (r.method ?? '').toLowerCase();
    const ops = paths.get(path) ?? new Map<string, HttpRequestSpec>();
    if (!ops.has(method)) ops.set(method, r);
    paths.set(path, ops);
  }
  const lines = ['openapi: 3.0.3', 'info:', `  title: ${yamlText(c.name)}`, '  version: "1.0.0"'];
  if (paths.size === 0) lines.push('paths: {}');
  else {
    lines.push('paths:');
    for (const [path, ops] of paths) {
      lines.push(`  ${yamlText(path)}:`);
      for (const [method, r] of ops) {
        lines.push(`    ${yamlText(method)}:`, `      summary: ${yamlText(r.name)}`, '      responses:', '        "200":', '          description: "OK"');
      }
    }
  }
  return lines.map((l) => `${l}\n`).join('');
}

const FORMATS: Record<ExportFormat, { suffix: string; mimeType: string; write: (c: CollectionFile) => string }> = {
  markdown: { suffix: '.md', mimeType: 'text/markdown', write: markdown },
  postman_v21: { suffix: '.postman_collection.json', mimeType: 'application/json', write: postman },
  open_api30: { suffix: '.openapi.yaml', mimeType: 'application/yaml', write: openApi },
};

export function isExportFormat(format: unknown): format is ExportFormat {
  return typeof format === 'string' && Object.prototype.hasOwnProperty.call(FORMATS, format);
}

/**
 * The document; with masking, every secret value of every profile (enabled
 * or not) becomes "[REDACTED]" in the finished text.
 */
export function exportCollection(
  c: CollectionFile,
  environments: EnvironmentsFile,
  format: ExportFormat,
  maskSecrets: boolean,
): ExportedSpec {
  const f = FORMATS[format];
  let content = f.write(c);
  if (maskSecrets) {
    for (const profile of environments.profiles ?? []) {
      for (const v of profile.variables ?? []) {
        if (v.secret && v.value) content = content.split(v.value).join(EXPORT_MASK);
      }
    }
  }
  return { format, suggestedFilename: `${collectionSlug(c.name)}${f.suffix}`, mimeType: f.mimeType, content };
}
