// Time from pressing "Log in" to the dashboard in the real shell, against the local stand-in:
// pre-auth, two PBKDF2-SHA-256 derivations, the login, the PBKDF2-SHA-512 unwrap, the vault
// writes and the key-pair check. Then the root folder listing the dashboard's file manager asks
// for first, timed on its own. Prints its figures; run: npm run bench.
import { createCipheriv, pbkdf2Sync, randomBytes, webcrypto } from 'node:crypto';
import { afterAll, test } from 'vitest';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { fill, shellDriver, waitFor, waitForPath } from '../lib/page-driver.ts';
import { serviceUrls, startLocalService } from '../lib/service.ts';

const RUNS = 5;
const password = 'Bench-Passw0rd';

/** Sign-up fields made from a real password, so the page's derivations and unwrap succeed. */
async function realAccount(email: string) {
  const publicSalt = randomBytes(32);
  const fek = randomBytes(32);
  const wrap = (secret: string) => {
    const salt = randomBytes(16);
    const kek = pbkdf2Sync(Buffer.from(secret), salt, 500000, 32, 'sha512');
    const cipher = createCipheriv('id-aes256-wrap', kek, Buffer.from('a6a6a6a6a6a6a6a6', 'hex'));
    return {
      wrapped: Buffer.concat([cipher.update(fek), cipher.final()]).toString('base64'),
      salt: salt.toString('base64'),
    };
  };
  const iv = randomBytes(12);
  const key = await webcrypto.subtle.importKey('raw', fek, 'AES-GCM', false, ['encrypt']);
  const nsec = Buffer.concat([
    iv,
    Buffer.from(
      await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, Buffer.from('nsec1bench')),
    ),
  ]);
  const login = wrap(password);
  const recovery = wrap('recovery');
  return {
    email,
    auth_key: pbkdf2Sync(Buffer.from(password), publicSalt, 200000, 32, 'sha256').toString('hex'),
    public_salt: publicSalt.toString('hex'),
    encrypted_efk_hex: login.wrapped,
    salt_hex_efk: login.salt,
    encrypted_nsec: nsec.toString('base64'),
    npub: `npub1${'q'.repeat(58)}`,
    encrypted_efk_recovery_hex: recovery.wrapped,
    recovery_salt_hex: recovery.salt,
    recovery_auth_key: randomBytes(32).toString('hex'),
    recovery_public_salt: randomBytes(32).toString('hex'),
    mfa_email: false,
  };
}

const lines: string[] = [];
afterAll(() => console.log(`\nsign-in in the shell, ${RUNS} runs\n${lines.join('\n')}\n`));

test('press "Log in" to the dashboard', async () => {
  const service = await startLocalService();
  const home = tempDataHome();
  const session = await openClient(home.path);
  try {
    await session.setScriptTimeout(120_000);
    const driver = shellDriver(session);
    const email = 'bench@example.test';
    await service.control.seedAccount(await realAccount(email));
    const toDashboard: number[] = [];
    const listing: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      await driver.evaluate(`localStorage.clear(); sessionStorage.clear();`);
      await driver.load('/signin');
      await waitFor(driver, '#login-form');
      await fill(driver, '#login-username', email);
      await fill(driver, '#fileEncryptionPassword', password);
      const started = Date.now();
      await driver.click('#login-button');
      await waitForPath(driver, '/dashboard', 60000);
      toDashboard.push(Date.now() - started);
      listing.push(
        await driver.evaluate<number>(
          `const m = await import(args[0]); const t = performance.now();
           const r = await m.apiFetch(args[1]); if (!r.ok) throw new Error('listing ' + r.status); await r.json();
           return performance.now() - t;`,
          chunkExporting(webDist(), 'client', 'apiFetch'),
          `${serviceUrls.apiBase}/vault/folders/%2F?limit=100`,
        ),
      );
    }
    const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
    lines.push(
      `press "Log in" -> /dashboard: median ${median(toDashboard)} ms (min ${Math.min(...toDashboard)}, max ${Math.max(...toDashboard)})`,
    );
    lines.push(`root folder listing after it: median ${median(listing).toFixed(1)} ms`);
  } finally {
    await session.close();
    killClientsOf(home.path);
    home.remove();
    await service.stop();
  }
}, 600_000);
