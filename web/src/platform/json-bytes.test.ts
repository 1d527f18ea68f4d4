import { describe, expect, test } from 'vitest';
import { encodeJsonWithBytes, JsonByteArrayDecoder, readJsonByteArray } from './json-bytes';

const text = (s: string) => new TextEncoder().encode(s);

function decodeInPieces(s: string, cut: number): Uint8Array | null {
  const all = text(s);
  const decoder = new JsonByteArrayDecoder(cut === 1 ? 0 : all.length);
  for (let at = 0; at < all.length; at += cut) decoder.push(all.subarray(at, at + cut));
  return decoder.finish();
}

describe('byte arrays across the bridge', () => {
  test.each([
    ['[]', []],
    ['[0]', [0]],
    ['[0,255,7,10,100]', [0, 255, 7, 10, 100]],
    [' [ 1, 2 ,3 ] \n', [1, 2, 3]],
  ])('%j decodes in pieces of any size', (json, bytes) => {
    for (const cut of [1, 2, 3, 64]) expect(Array.from(decodeInPieces(json, cut)!)).toEqual(bytes);
  });

  test('null decodes to null, split or whole', () => {
    expect(decodeInPieces('null', 1)).toBeNull();
    expect(decodeInPieces('null', 4)).toBeNull();
  });

  test.each(['[256]', '[1,,2]', '[1,]', '[1', '{}', '"x"', '[1]x', 'nul', '[-1]', '[1.5]'])(
    '%j is refused',
    (json) => {
      expect(() => decodeInPieces(json, 3)).toThrow(/invalid byte array/);
    },
  );

  test('a buffer that was sized too small grows', () => {
    const values = Uint8Array.from({ length: 200_000 }, (_, i) => (i * 7) % 256);
    const decoder = new JsonByteArrayDecoder(10);
    decoder.push(text(JSON.stringify(Array.from(values))));
    expect(Buffer.from(decoder.finish()!).equals(values)).toBe(true);
  });

  test('a streamed body is read to its end', async () => {
    const body = new Blob(['[1,2', '3,4]']).stream();
    expect(Array.from((await readJsonByteArray(body))!)).toEqual([1, 23, 4]);
  });

  test('byte members are written as arrays of numbers, the others as JSON.stringify writes them', () => {
    const bytes = Uint8Array.from([0, 9, 10, 99, 100, 255]);
    const args = {
      fileId: 'a"b',
      bytes,
      empty: new Uint8Array(0),
      n: 3,
      skip: undefined,
      nested: { x: [1] },
    };
    const json = new TextDecoder().decode(encodeJsonWithBytes(args));
    expect(JSON.parse(json)).toEqual({
      fileId: 'a"b',
      bytes: [0, 9, 10, 99, 100, 255],
      empty: [],
      n: 3,
      nested: { x: [1] },
    });
    expect(json).toBe(
      '{"fileId":"a\\"b","bytes":[0,9,10,99,100,255],"empty":[],"n":3,"nested":{"x":[1]}}',
    );
  });

  test('every byte value survives the round trip', () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const json = new TextDecoder().decode(encodeJsonWithBytes({ bytes }));
    const inner = json.slice('{"bytes":'.length, -1);
    expect(decodeInPieces(inner, 5)).toEqual(bytes);
  });
});
