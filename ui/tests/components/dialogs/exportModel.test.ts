import { describe, expect, it, vi } from 'vitest';
import {
  EXPORT_FORMATS,
  canUseResult,
  collectionOptionLabel,
  createExportGenerator,
  initialExportCollection,
  type ExportSpec,
} from '../../../src/components/dialogs/exportModel';
import type { CollectionFile, ExportFormat, ExportedSpec } from '../../../src/model/types';
import { deferred } from '../../support/deferred';

const collection = (id: string, requests = 0): CollectionFile => ({
  id,
  name: `Name ${id}`,
  fileName: `${id}.yaml`,
  description: '',
  requests: Array.from({ length: requests }, (_, i) => ({ id: `r${i}` }) as CollectionFile['requests'][number]),
});

const spec = (format: ExportFormat, content: string): ExportedSpec => ({
  format,
  suggestedFilename: `c.${format}`,
  mimeType: 'text/plain',
  content,
});

describe('the dialog\'s choices', () => {
  it('offers the three formats in order', () => {
    expect(EXPORT_FORMATS.map((f) => f.format)).toEqual(['markdown', 'postman_v21', 'open_api30']);
  });

  it.each([
    [[collection('a'), collection('b')], 'b', 'b'],
    [[collection('a'), collection('b')], undefined, 'a'],
    [[collection('a'), collection('b')], 'gone', 'a'],
    [[], 'b', null],
    [[], undefined, null],
  ])('collections %j opened for %j show %j', (list, openedFor, shown) => {
    expect(initialExportCollection(list as CollectionFile[], openedFor)).toBe(shown);
  });

  it('labels a collection with its request count', () => {
    expect(collectionOptionLabel({ ...collection('x', 3), name: 'Petstore' })).toBe('Petstore (3)');
    expect(collectionOptionLabel({ ...collection('y'), name: 'Empty' })).toBe('Empty (0)');
  });
});

describe('regeneration', () => {
  /** An export command whose answers the test hands out in any order. */
  function pending() {
    const calls: { args: Parameters<ExportSpec>; answer: ReturnType<typeof deferred<ExportedSpec>> }[] = [];
    const exportSpec = vi.fn<ExportSpec>((...args) => {
      const answer = deferred<ExportedSpec>();
      calls.push({ args, answer });
      return answer.promise;
    });
    return { calls, exportSpec, gen: createExportGenerator(exportSpec) };
  }

  it('passes the choice to the command and shows its answer', async () => {
    const { calls, gen } = pending();
    const running = gen.generate({ collectionId: 'c1', format: 'postman_v21', maskSecrets: false });
    expect(calls[0].args).toEqual(['c1', 'postman_v21', false]);
    expect(gen.getState()).toEqual({ result: null, error: null, generating: true });
    expect(canUseResult(gen.getState())).toBe(false);
    calls[0].answer.resolve(spec('postman_v21', '{}'));
    await running;
    expect(gen.getState()).toEqual({ result: spec('postman_v21', '{}'), error: null, generating: false });
    expect(canUseResult(gen.getState())).toBe(true);
  });

  it('drops an answer that arrives after a newer generation started', async () => {
    const { calls, gen } = pending();
    const seen: (string | null)[] = [];
    gen.subscribe(() => seen.push(gen.getState().result?.content ?? null));
    const older = gen.generate({ collectionId: 'c1', format: 'markdown', maskSecrets: true });
    const newer = gen.generate({ collectionId: 'c1', format: 'open_api30', maskSecrets: true });
    calls[1].answer.resolve(spec('open_api30', 'openapi: 3.0.3'));
    await newer;
    calls[0].answer.resolve(spec('markdown', '# old'));
    await older;
    expect(gen.getState()).toMatchObject({ result: { content: 'openapi: 3.0.3' }, generating: false });
    expect(seen).not.toContain('# old');
  });

  it('keeps generating until the newest answer, whatever the older ones do', async () => {
    const { calls, gen } = pending();
    const older = gen.generate({ collectionId: 'c1', format: 'markdown', maskSecrets: true });
    const newer = gen.generate({ collectionId: 'c2', format: 'markdown', maskSecrets: true });
    calls[0].answer.reject({ code: 'WORKSPACE_ERROR', message: 'Workspace error: old' });
    await older;
    expect(gen.getState()).toEqual({ result: null, error: null, generating: true });
    calls[1].answer.resolve(spec('markdown', '# c2'));
    await newer;
    expect(gen.getState()).toMatchObject({ result: { content: '# c2' }, error: null, generating: false });
  });

  it('shows a failure as its text, drops the earlier result, and recovers on the next choice', async () => {
    const { calls, gen } = pending();
    const first = gen.generate({ collectionId: 'c1', format: 'markdown', maskSecrets: true });
    calls[0].answer.resolve(spec('markdown', '# c1'));
    await first;
    const failing = gen.generate({ collectionId: 'gone', format: 'markdown', maskSecrets: true });
    expect(gen.getState().error).toBeNull();
    calls[1].answer.reject({ code: 'WORKSPACE_ERROR', message: 'Workspace error: collection not found: gone' });
    await failing;
    expect(gen.getState()).toEqual({
      result: null,
      error: 'Workspace error: collection not found: gone',
      generating: false,
    });
    expect(canUseResult(gen.getState())).toBe(false);
    const retry = gen.generate({ collectionId: 'c1', format: 'postman_v21', maskSecrets: true });
    expect(gen.getState().error).toBeNull();
    calls[2].answer.resolve(spec('postman_v21', '{"info":{}}'));
    await retry;
    expect(gen.getState()).toMatchObject({ result: { format: 'postman_v21' }, error: null });
  });
});
