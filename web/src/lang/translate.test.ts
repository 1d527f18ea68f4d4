import { describe, expect, test } from 'vitest';
import {
  flattenDictionary,
  lookup,
  resolveTemplate,
  startLocale,
  templateNames,
} from './translate';

describe('startLocale', () => {
  test.each([
    ['it', 'fr-CA', 'it'],
    ['xx', 'fr-CA', 'fr'],
    [null, 'de-CH', 'de'],
    [null, 'pt-BR', 'pt'],
    [null, 'zh-TW', 'zh'],
    [null, 'ja', 'en'],
    [null, undefined, 'en'],
    ['', '', 'en'],
    ['EN', 'ru-RU', 'ru'],
  ])('stored %s with browser language %s gives %s', (stored, browser, expected) => {
    expect(startLocale(stored, browser)).toBe(expected);
  });
});

describe('flattenDictionary', () => {
  test('adds nested members under dotted keys and keeps the nested objects', () => {
    const flat = flattenDictionary({ a: 'x', services: { vault: 'Q', deep: { inner: 'i' } } });
    expect(flat).toEqual({
      a: 'x',
      services: { vault: 'Q', deep: { inner: 'i' } },
      'services.vault': 'Q',
      'services.deep': { inner: 'i' },
      'services.deep.inner': 'i',
    });
  });

  test('flattens arrays by index', () => {
    const flat = flattenDictionary({ list: ['a', 'b'] } as never);
    expect(flat['list.0']).toBe('a');
    expect(flat['list.1']).toBe('b');
  });
});

describe('resolveTemplate', () => {
  test.each([
    ['{{used}} GB of {{total}} GB', { used: '1.50', total: '4.00' }, '1.50 GB of 4.00 GB'],
    ['{{used}} GB of {{total}} GB', {}, '{{used}} GB of {{total}} GB'],
    ['{{ used }} and {{used}}', { used: 2 }, '2 and 2'],
    ['{count} selected', { count: 3 }, '{count} selected'],
    ['{{n}}', { n: 0.5 }, '0.5'],
    ['{{a}}{{b}}', { a: '{{b}}', b: 'B' }, '{{b}}B'],
    ['pay {{price}}', { price: '$& and $1 and $$' }, 'pay $& and $1 and $$'],
    ['{{a.b}} {{a-b}}', { 'a.b': 'dot', 'a-b': 'dash' }, 'dot dash'],
    ['{{ab}}', { 'a.b': 'dot' }, '{{ab}}'],
  ])('%s with %j gives %s', (text, params, expected) => {
    expect(resolveTemplate(text, params)).toBe(expected);
  });

  test('lists template names', () => {
    expect(templateNames('{{ total }} of {{used}} {single}')).toEqual(['total', 'used']);
  });
});

describe('lookup', () => {
  const flat = flattenDictionary({ services: { vault: 'Quorvane' }, usage: '{{used}} GB' });

  test('drops a leading dot, resolves templates and hands back nested objects', () => {
    expect(lookup(flat, '.services.vault')).toBe('Quorvane');
    expect(lookup(flat, 'services.vault')).toBe('Quorvane');
    expect(lookup(flat, 'services')).toEqual({ vault: 'Quorvane' });
    expect(lookup(flat, 'usage', { used: 3 })).toBe('3 GB');
    expect(lookup(flat, 'missing')).toBeUndefined();
  });
});
