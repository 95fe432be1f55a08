import { describe, expect, it } from 'vitest';
import { errorText } from '../../src/bridge/errors';

describe('errorText', () => {
  it.each([
    ['an error value shows its message, prefix included', { code: 'IO_ERROR', message: 'I/O error: disk full' }, 'I/O error: disk full'],
    ['the shell\'s plain text is used as it is', 'invalid args `payload` for command `ws_send`: missing', 'invalid args `payload` for command `ws_send`: missing'],
    ['an empty text stays empty', '', ''],
    ['an Error gives its message', new Error('boom'), 'boom'],
    ['a message that is no text is not used', { message: 42 }, '{"message":42}'],
    ['an object without message is written out', { code: 'X' }, '{"code":"X"}'],
    ['a number', 404, '404'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
  ])('%s', (_label, value, want) => {
    expect(errorText(value)).toBe(want);
  });

  it('never shows the code of an error value', () => {
    expect(errorText({ code: 'HTTP_ERROR', message: 'HTTP error: timed out' })).not.toContain('HTTP_ERROR');
  });

  it('copes with an object that cannot be written as JSON', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe('[object Object]');
  });
});
