import { afterEach, describe, expect, test, vi } from 'vitest';
import { contactMailto, contactReady, sendContact } from './contact';

const good = { name: 'Ada', email: 'ada@example.test', subject: 'Hi', message: 'Ten chars!' };

describe('the contact form', () => {
  test.each([
    ['complete', good, true],
    ['a name of one letter', { ...good, name: ' A ' }, false],
    ['an address without a dot after @', { ...good, email: 'ada@example' }, false],
    ['an address with a blank', { ...good, email: 'a da@example.test' }, false],
    ['an empty subject', { ...good, subject: '   ' }, false],
    ['a message of 9 characters after trimming', { ...good, message: '  123456789  ' }, false],
  ])('%s: %s', (_name, fields, expected) => {
    expect(contactReady(fields)).toBe(expected);
  });

  afterEach(() => vi.unstubAllGlobals());

  test('the message goes out trimmed, as JSON, with the client version like every request', async () => {
    const sent: RequestInit[] = [];
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      sent.push(init);
      return new Response('{}', { status: 200 });
    });
    await sendContact({ ...good, name: ' Ada ' }, '');
    expect(sent[0]!.headers).toEqual({
      'Content-Type': 'application/json',
      'X-Client-Version': '0.5.0',
    });
    expect(JSON.parse(String(sent[0]!.body))).toEqual({ ...good, name: 'Ada' });
  });

  test('the fallback mail carries the prefixed subject and the sender', () => {
    const url = contactMailto(
      { ...good, subject: ' Bug & more ', message: 'Line one\nline two ' },
      'help@example.test',
    );
    const parsed = new URL(url);
    expect(parsed.protocol).toBe('mailto:');
    expect(parsed.pathname).toBe('help@example.test');
    expect(decodeURIComponent(url.split('subject=')[1]!.split('&')[0]!)).toBe(
      '[quorvane] Bug & more',
    );
    expect(decodeURIComponent(url.split('body=')[1]!)).toBe(
      'From: Ada <ada@example.test>\n\nLine one\nline two',
    );
  });
});
