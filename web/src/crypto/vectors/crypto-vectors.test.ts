/// <reference types="node" />
// The crypto module against vectors from independent tools, under Node's WebCrypto.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import * as qc from '../crypto';
import { cryptoChecks } from './crypto-checks.test-support';
import vectors from './crypto-vectors.json';

describe('crypto vectors', () => {
  for (const { name, run } of cryptoChecks(qc, vectors)) test(name, run);

  test('the committed vectors are what the generator computes', () => {
    const script = join(import.meta.dirname, 'make-crypto-vectors.mjs');
    const fresh = execFileSync(process.execPath, [script], { maxBuffer: 1 << 24 }).toString();
    expect(JSON.parse(fresh)).toEqual(JSON.parse(readFileSync(join(import.meta.dirname, 'crypto-vectors.json'), 'utf8')));
  });
});
