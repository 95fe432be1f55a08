import { describe, expect, it } from 'vitest';
import {
  BENCH_CONCURRENCY_RULE,
  BENCH_TOTAL_RULE,
  MOCK_DELAY_RULE,
  MOCK_STATUS_RULE,
  RUNNER_DELAY_RULE,
  TIMEOUT_RULE,
  checkFields,
  numberFieldMessage,
  portRule,
  readNumberField,
  type NumberFieldRule,
} from '../../src/model/numberField';
import { en } from '../../src/i18n/en';
import { zhCN } from '../../src/i18n/zh-CN';

const rules: Record<string, NumberFieldRule> = {
  delay: RUNNER_DELAY_RULE,
  concurrency: BENCH_CONCURRENCY_RULE,
  total: BENCH_TOTAL_RULE,
  port: portRule(9099),
  status: MOCK_STATUS_RULE,
  mockDelay: MOCK_DELAY_RULE,
  timeout: TIMEOUT_RULE,
};

// What each field sends for an entry, or 'whole' / 'range' when the page refuses it.
describe('reading a number field', () => {
  it.each([
    ['delay', '', 0],
    ['delay', 'abc', 0],
    ['delay', '0', 0],
    ['delay', '-250', 0],
    ['delay', '60000', 60000],
    ['delay', '1.5', 'whole'],
    ['delay', '1e30', Number.MAX_SAFE_INTEGER],
    ['concurrency', '', 1],
    ['concurrency', '0', 1],
    ['concurrency', '-3', 1],
    ['concurrency', '100', 64],
    ['concurrency', '2.5', 'whole'],
    ['concurrency', '70.5', 64],
    ['total', '5000', 2000],
    ['total', '10.5', 'whole'],
    ['port', '', 9099],
    ['port', '0', 9099],
    ['port', 'x', 9099],
    ['port', '80', 80],
    ['port', '65535', 65535],
    ['port', '70000', 'range'],
    ['port', '-1', 'range'],
    ['port', '8080.5', 'whole'],
    ['status', '', 200],
    ['status', '404', 404],
    ['status', '45', 'range'],
    ['status', '101', 'range'],
    ['status', '70000', 'range'],
    ['status', '201.5', 'whole'],
    ['mockDelay', '', 0],
    ['mockDelay', '45000', 45000],
    ['mockDelay', '-5', 0],
    ['mockDelay', '2.5', 'whole'],
    ['timeout', '', 15000],
    ['timeout', '0', 15000],
    ['timeout', '100', 100],
    ['timeout', '-20', 15000],
    ['timeout', '1500.5', 'whole'],
  ])('%s %j gives %j', (field, text, expected) => {
    const reading = readNumberField(text, rules[field]);
    expect(reading.ok ? reading.value : reading.problem).toBe(expected);
  });
});

describe('the refusal message', () => {
  it.each([
    ['en', en, '2.5', 'Concurrency (1-64): takes whole numbers only (1–64)'],
    ['zh-CN', zhCN, '2.5', '并发线程 (1-64): 只能填写整数 (1–64)'],
  ])('%s names the field and what it takes', (_locale, t, text, message) => {
    const reading = readNumberField(text, BENCH_CONCURRENCY_RULE);
    expect(numberFieldMessage(t.benchConcurrency, reading, t)).toBe(message);
  });

  it('gives the range of a port and never the core\'s own words', () => {
    const out = checkFields([{ label: en.proxyPort, value: 70000, rule: portRule(8899) }], en);
    expect(out).toEqual({ ok: false, message: 'Listen Port: takes whole numbers in the range 1–65535' });
  });

  it('leaves out a range nobody would type', () => {
    const out = checkFields([{ label: en.runnerDelayMs, value: 1.5, rule: RUNNER_DELAY_RULE }], en);
    expect(out).toEqual({ ok: false, message: 'Delay (ms): takes whole numbers only' });
  });

  it('answers the first field that cannot be sent, and the limited values otherwise', () => {
    const fields = (concurrency: number, total: number) => [
      { label: en.benchConcurrency, value: concurrency, rule: BENCH_CONCURRENCY_RULE },
      { label: en.benchTotal, value: total, rule: BENCH_TOTAL_RULE },
    ];
    expect(checkFields(fields(100, 5000), en)).toEqual({ ok: true, values: [64, 2000] });
    expect(checkFields(fields(8, 2.5), en)).toEqual({
      ok: false,
      message: 'Total Requests (1-2000): takes whole numbers only (1–2000)',
    });
  });
});
