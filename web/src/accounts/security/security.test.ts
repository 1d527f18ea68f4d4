// @vitest-environment happy-dom
// The account security settings against a stubbed service: the passkeys dialog (numbering, the
// three-passkey limit, deletion and its rebuild, enrolment and its failures), the e-mail switch
// with its refusals and the step-up prompts, the sessions list, the code prompt's input rules and
// the password change with the real key derivations and wrap.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { base64ToBytes } from '../../crypto/codecs';
import { saveFek } from '../../crypto/key-vault';
import { deriveAuthKey, generateFek, unwrapFek } from '../../crypto/keys';
import { enableDialogCompat } from '../../ui/dialog-compat';
import { until } from '../../ui/until.test-support';
import { changePassword, PASSWORD_CHANGE_TEXTS } from './password-change';
import { FreshAuthRequiredError } from './security-api';
import {
  addPasskey,
  displayUserSessions,
  fetchAndDisplayWebauthnCredentials,
  openEmail2faDialog,
  passkeyNameProblem,
  SECURITY_TEXTS,
} from './security-dialogs';
import { promptOtpCode, withFreshAuth } from './step-up';

const register = vi.fn();
vi.mock('../../platform/platform', async (original) => ({
  ...(await original<typeof import('../../platform/platform')>()),
  webauthnRegister: (...args: unknown[]) => register(...args),
}));

type Handler = (body: Record<string, unknown>) => [number, unknown];
let routes: Record<string, Handler> = {};
const seen: { method: string; path: string; body: Record<string, unknown> }[] = [];
const SALT = 'ab'.repeat(32);

beforeEach(() => {
  routes = {};
  seen.length = 0;
  register.mockReset();
  localStorage.setItem('user_email', 'ada@example.test');
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = String(input).replace(/^.*\/apiv2\//, '');
    const method = init?.method ?? 'GET';
    const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : {};
    seen.push({ method, path, body });
    const handler = routes[`${method} ${path}`];
    const [status, answer] = handler ? handler(body) : [404, { error: 'not stubbed' }];
    return new Response(JSON.stringify(answer), {
      status,
      headers: { 'Content-Type': 'application/json' },
    });
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** The dashboard's frame of a security dialog. */
function host(id: string): HTMLDialogElement {
  const dialog = document.createElement('dialog');
  dialog.id = id;
  enableDialogCompat(dialog);
  const body = document.createElement('div');
  body.dataset.securityBody = '';
  dialog.append(body);
  document.body.append(dialog);
  return dialog;
}

const toasts = () => [...document.querySelectorAll('[role="status"]')].map((t) => t.textContent);
const toastShown = (text: string) => until(() => toasts().includes(text), `the toast "${text}"`);
const click = (element: Element) =>
  element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const calls = (method: string, path: string) =>
  seen.filter((r) => r.method === method && r.path === path);

/** Answers the open password prompt (the shared prompt dialog) with `password`, or cancels it. */
async function answerPrompt(headline: string, password: string | null): Promise<void> {
  const dialog = await until(
    () =>
      [...document.querySelectorAll('dialog.generic-dialog')].find((d) =>
        d.textContent?.includes(headline),
      ),
    headline,
  );
  if (password === null) {
    click(dialog.querySelector('[data-action="cancel"]')!);
    return;
  }
  dialog.querySelector('input')!.value = password;
  click(dialog.querySelector('[data-action="confirm"]')!);
}

describe('the passkeys dialog', () => {
  let stored: string[];
  beforeEach(() => {
    stored = ['id/a', 'id-b', 'id-c'];
    routes['GET webauthn/credentials'] = () => [
      200,
      {
        credentials: stored.map((id) => ({
          credential_id: id,
          created_at: '2026-01-01T00:00:00Z',
        })),
      },
    ];
    routes['GET account/mfa'] = () => [200, { active: ['email', 'passkey'] }];
  });

  const rows = () => [...document.querySelectorAll<HTMLElement>('#credentials-list li')];
  const addButton = () => document.getElementById('createPasskeyButton') as HTMLButtonElement;

  test('three passkeys are numbered with a disabled add button; deleting one rebuilds two and enables it', async () => {
    const dialog = host('list-passkeys');
    await fetchAndDisplayWebauthnCredentials();
    expect(dialog.open).toBe(true);
    expect(rows().map((r) => r.textContent)).toEqual(['Passkey 1', 'Passkey 2', 'Passkey 3']);
    expect(addButton().disabled).toBe(true);
    const toggle = document.getElementById('toggle_passkey_switch') as HTMLInputElement;
    await until(() => toggle.checked, 'the passkey switch');
    expect(toggle.closest<HTMLElement>('[data-switch-row]')!.hidden).toBe(false);

    routes['DELETE webauthn/credentials/id%2Fa'] = () => {
      stored = stored.slice(1);
      return [200, { ok: true }];
    };
    click(rows()[0]!.querySelector('button[aria-label="Delete"]')!);
    await toastShown(SECURITY_TEXTS.credentialDeleted);
    await until(() => rows().length === 2 && !addButton().disabled, 'the rebuilt list');
    expect(rows().map((r) => r.textContent)).toEqual(['Passkey 1', 'Passkey 2']);
    expect(rows().map((r) => r.dataset.credentialId)).toEqual(['id-b', 'id-c']);
  });

  test('an empty list hides the switch and says so; a failed list says why', async () => {
    stored = [];
    host('list-passkeys');
    await fetchAndDisplayWebauthnCredentials();
    expect(document.getElementById('credentials-list')!.textContent).toBe(
      SECURITY_TEXTS.noPasskeys,
    );
    expect(document.querySelector<HTMLElement>('[data-switch-row]')!.hidden).toBe(true);
    expect(addButton().disabled).toBe(false);

    routes['GET webauthn/credentials'] = () => [500, { error: { message: 'Database down' } }];
    await fetchAndDisplayWebauthnCredentials();
    await toastShown('Error: Database down');
    // One switch, one list, one button: the earlier opening's are gone.
    expect(
      document.querySelectorAll('#toggle_passkey_switch, #credentials-list, #createPasskeyButton'),
    ).toHaveLength(3);
  });

  test.each([
    ['a'.repeat(13), SECURITY_TEXTS.nameTooLong],
    ['   ', SECURITY_TEXTS.nameEmpty],
    ['', SECURITY_TEXTS.nameEmpty],
    [`  ${'b'.repeat(12)}  `, null],
  ])('the name %j gives %j', (name, problem) => {
    expect(passkeyNameProblem(name)).toBe(problem);
  });

  test.each([
    [
      'options without a challenge',
      { options: { publicKey: {} }, challenge_id: 'c1' },
      null,
      [SECURITY_TEXTS.passkeyFailed],
    ],
    [
      'an authenticator that holds a passkey of the account already',
      { options: { publicKey: { challenge: 'x' } }, challenge_id: 'c1' },
      {
        name: 'InvalidStateError',
        message: 'The authenticator already holds a passkey of this account.',
      },
      [SECURITY_TEXTS.alreadyRegistered, SECURITY_TEXTS.passkeyFailed],
    ],
    [
      'another authenticator failure',
      { options: { challenge: 'x' }, challenge_id: 'c1' },
      { name: 'NotAllowedError', message: 'The operation was cancelled.' },
      ['Error during registration: The operation was cancelled.', SECURITY_TEXTS.passkeyFailed],
    ],
  ])(
    '%s fails the enrolment with its texts and re-enables the button',
    async (_what, options, failure, texts) => {
      host('list-passkeys');
      routes['POST webauthn/options'] = () => [200, options];
      register.mockImplementation(async () => Promise.reject(failure));
      const button = document.createElement('button');
      await addPasskey(button);
      expect(toasts().reverse()).toEqual(texts);
      expect(button.disabled).toBe(false);
      expect(button.querySelector('.loading')).toBeNull();
      expect(calls('POST', 'webauthn/register')).toEqual([]);
    },
  );

  test('an enrolment sends the credential as a public key with its challenge and rebuilds the list', async () => {
    host('list-passkeys');
    routes['POST webauthn/options'] = () => [
      200,
      { options: { publicKey: { challenge: 'chal' } }, challenge_id: 'c9' },
    ];
    register.mockResolvedValue({ id: 'new', rawId: 'new', response: {} });
    routes['POST webauthn/register'] = () => {
      stored = [...stored.slice(0, 2), 'new'];
      return [201, { credential_id: 'new' }];
    };
    await addPasskey(document.createElement('button'));
    expect(register).toHaveBeenCalledWith(window.location.origin, { challenge: 'chal' });
    expect(calls('POST', 'webauthn/register')[0]!.body).toEqual({
      challenge_id: 'c9',
      response: { id: 'new', rawId: 'new', response: {}, type: 'public-key' },
    });
    await toastShown(SECURITY_TEXTS.passkeyCreated);
    await until(() => rows().length === 3, 'the rebuilt list');
  });
});

// Each of these derives keys with the real iteration counts, seconds apiece on a loaded machine.
describe('the e-mail second factor', { timeout: 60_000 }, () => {
  let emailOn: boolean;
  beforeEach(() => {
    emailOn = true;
    routes['GET account/mfa'] = () => [200, { active: emailOn ? ['email'] : [] }];
    routes['GET account/profile'] = () => [200, { email: 'ada@example.test' }];
  });

  const toggle = () => document.getElementById('toggle_email2fa_switch') as HTMLInputElement;
  async function openAndFlip(): Promise<void> {
    host('email2fa');
    await openEmail2faDialog();
    await until(() => toggle().checked, 'the switch set from the server');
    expect(document.getElementById('email2fa-list')!.textContent).toBe(
      'Your current email address is:ada@example.test',
    );
    toggle().checked = false;
    toggle().dispatchEvent(new Event('change'));
  }

  test('turning it off without a passkey is refused: the switch goes back on and asks for a passkey', async () => {
    routes['PATCH account/mfa'] = () => [
      409,
      {
        error: {
          code: 'passkey_required',
          message: 'A passkey is required before email 2FA can be turned off.',
        },
      },
    ];
    await openAndFlip();
    await toastShown(SECURITY_TEXTS.passkeyFirst);
    expect(toggle().checked).toBe(true);
    expect(toggle().disabled).toBe(false);
  });

  test.each([
    ['a 200 sign-in', () => [200, { user_id: 'u' }] as [number, unknown], false],
    [
      'a 202 sign-in, then the code',
      () => [202, { otp_required: true }] as [number, unknown],
      true,
    ],
  ])(
    'a 403 asks for the password; after %s the change is sent once more',
    async (_what, login, withCode) => {
      let patches = 0;
      routes['PATCH account/mfa'] = (body) => {
        patches += 1;
        if (patches === 1) return [403, { error: 'fresh authentication required' }];
        emailOn = body.enabled === true;
        return [200, { active: [] }];
      };
      routes['POST auth/pre-auth'] = () => [200, { public_salt: SALT }];
      routes['POST auth/login'] = (body) => (body.otp_code ? [200, { user_id: 'u' }] : login());
      await openAndFlip();
      await answerPrompt('Confirm your password', 'Right-Passw0rd');
      if (withCode) {
        const first = await until(
          () => document.querySelector<HTMLInputElement>('[data-testid="step-up-code"] input'),
          'the code prompt',
        );
        first.value = '424242';
        first.dispatchEvent(new Event('input'));
      }
      await until(() => patches === 2 && !toggle().disabled, 'the second change');
      expect(toggle().checked).toBe(false);
      const logins = calls('POST', 'auth/login').map((r) => r.body);
      const authKey = await deriveAuthKey('Right-Passw0rd', SALT);
      expect(logins).toEqual(
        withCode
          ? [
              { email: 'ada@example.test', auth_key: authKey },
              { email: 'ada@example.test', auth_key: authKey, otp_code: '424242' },
            ]
          : [{ email: 'ada@example.test', auth_key: authKey }],
      );
    },
  );

  test('cancelling the password prompt fails the change with its text and restores the switch', async () => {
    routes['PATCH account/mfa'] = () => [403, { error: 'fresh authentication required' }];
    await openAndFlip();
    await answerPrompt('Confirm your password', null);
    await toastShown('Failed to update email 2FA: Re-authentication cancelled.');
    expect(toggle().checked).toBe(true);
    expect(calls('PATCH', 'account/mfa')).toHaveLength(1);
  });

  test('withFreshAuth retries once, and only for a fresh-sign-in refusal', async () => {
    const prompts = {
      password: vi.fn(async () => 'Right-Passw0rd'),
      code: vi.fn(async () => '000000'),
    };
    routes['POST auth/pre-auth'] = () => [200, { public_salt: SALT }];
    routes['POST auth/login'] = () => [200, {}];
    const refusedTwice = vi.fn(async () => Promise.reject(new FreshAuthRequiredError()));
    await expect(withFreshAuth(refusedTwice, prompts)).rejects.toBeInstanceOf(
      FreshAuthRequiredError,
    );
    expect(refusedTwice).toHaveBeenCalledTimes(2);
    const other = vi.fn(async () => Promise.reject(new Error('Database down')));
    await expect(withFreshAuth(other, prompts)).rejects.toThrow('Database down');
    expect(other).toHaveBeenCalledTimes(1);
    expect(prompts.password).toHaveBeenCalledTimes(1);

    routes['POST auth/login'] = () => [401, { error: 'Invalid email or password.' }];
    await expect(withFreshAuth(refusedTwice, prompts)).rejects.toThrow(
      'Invalid email or password.',
    );
    routes['POST auth/login'] = () => [401, {}];
    await expect(withFreshAuth(refusedTwice, prompts)).rejects.toThrow('Incorrect password.');
  });
});

describe('the sessions dialog', () => {
  test('the current session comes first without a button; ending another removes its row', async () => {
    routes['GET account/sessions'] = () => [
      200,
      {
        sessions: [
          {
            session_id: 's1',
            ip_address_masked: '10.0.0.***',
            last_active: '2026-03-04T05:06:07Z',
            is_current: false,
          },
          { session_id: 's2', last_active: '2026-03-04T05:06:07Z', is_current: true },
        ],
      },
    ];
    routes['DELETE account/sessions'] = () => [200, { ok: true }];
    host('list-sessions');
    await displayUserSessions();
    const rows = [...document.querySelectorAll<HTMLElement>('#sessions-list li')];
    expect(rows.map((r) => r.querySelector('p')!.textContent)).toEqual([
      'This device - Your current session',
      'Device @ 10.0.0.***',
    ]);
    expect(rows[0]!.querySelector('button')).toBeNull();
    expect(rows[1]!.textContent).toContain(
      `Browser: Web - Last seen: ${new Date('2026-03-04T05:06:07Z').toLocaleString(undefined, {
        year: 'numeric',
        month: 'long',
        day: 'numeric',
        hour: 'numeric',
        minute: 'numeric',
        second: 'numeric',
      })}`,
    );
    click(rows[1]!.querySelector('button[aria-label="Delete"]')!);
    await toastShown(SECURITY_TEXTS.sessionDeleted);
    expect(calls('DELETE', 'account/sessions')[0]!.body).toEqual({ session_ids: ['s1'] });
    expect(document.querySelectorAll('#sessions-list li')).toHaveLength(1);
  });

  test('a list that cannot be read says why and shows the empty text', async () => {
    routes['GET account/sessions'] = () => [403, {}];
    host('list-sessions');
    await displayUserSessions();
    await toastShown('Error: fresh authentication required');
    expect(document.getElementById('sessions-list')!.textContent).toBe(SECURITY_TEXTS.noSessions);
  });
});

describe('the step-up code prompt', () => {
  const boxes = () => [
    ...document.querySelectorAll<HTMLInputElement>('[data-testid="step-up-code"] input'),
  ];
  const type = (box: HTMLInputElement, text: string) => {
    box.value = text;
    box.dispatchEvent(new Event('input'));
  };

  test('digits move the focus on, several spread over the boxes, Backspace goes back; six submit', async () => {
    const code = promptOtpCode();
    expect(document.activeElement).toBe(boxes()[0]);
    expect(boxes().map((b) => b.getAttribute('aria-label'))).toEqual([
      'Digit 1',
      'Digit 2',
      'Digit 3',
      'Digit 4',
      'Digit 5',
      'Digit 6',
    ]);
    type(boxes()[0]!, '4x');
    expect(boxes()[0]!.value).toBe('4');
    expect(document.activeElement).toBe(boxes()[1]);
    type(boxes()[1]!, '29');
    expect(boxes().map((b) => b.value)).toEqual(['4', '2', '9', '', '', '']);
    expect(document.activeElement).toBe(boxes()[3]);
    boxes()[3]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace' }));
    expect(boxes()[2]!.value).toBe('');
    expect(document.activeElement).toBe(boxes()[2]);
    const verify = [...document.querySelectorAll('button')].find(
      (b) => b.textContent === 'Verify',
    )!;
    expect(verify.disabled).toBe(true);
    type(boxes()[2]!, '1234');
    await expect(code).resolves.toBe('421234');
    expect(document.querySelector('[data-testid="step-up-code"]')).toBeNull();
  });

  test('Cancel fails with its text and removes the prompt', async () => {
    const code = promptOtpCode();
    click([...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!);
    await expect(code).rejects.toThrow('Verification cancelled.');
    expect(document.querySelector('[data-testid="step-up-code"]')).toBeNull();
  });
});

describe('the password change', { timeout: 60_000 }, () => {
  test('wraps the same key under the new password and sends both verifiers', async () => {
    const fek = await generateFek();
    await saveFek(fek, 'ada@example.test');
    routes['POST auth/pre-auth'] = () => [200, { public_salt: SALT }];
    routes['POST account/password'] = () => [200, { ok: true }];
    await changePassword('Old-Passw0rd', 'New-Passw0rd', 'New-Passw0rd');
    const sent = calls('POST', 'account/password')[0]!.body as Record<string, string>;
    expect(Object.keys(sent).sort()).toEqual([
      'current_auth_key',
      'new_auth_key',
      'new_encrypted_efk_hex',
      'new_public_salt',
      'new_salt_hex_efk',
    ]);
    expect(sent.current_auth_key).toBe(await deriveAuthKey('Old-Passw0rd', SALT));
    expect(sent.new_public_salt).toMatch(/^[0-9a-f]{64}$/);
    expect(sent.new_auth_key).toBe(await deriveAuthKey('New-Passw0rd', sent.new_public_salt!));
    const reopened = await unwrapFek(
      base64ToBytes(sent.new_encrypted_efk_hex!),
      base64ToBytes(sent.new_salt_hex_efk!),
      'New-Passw0rd',
    );
    const raw = async (key: CryptoKey) => new Uint8Array(await crypto.subtle.exportKey('raw', key));
    expect(await raw(reopened)).toEqual(await raw(fek));
    await expect(
      unwrapFek(
        base64ToBytes(sent.new_encrypted_efk_hex!),
        base64ToBytes(sent.new_salt_hex_efk!),
        'Old-Passw0rd',
      ),
    ).rejects.toThrow();
  });

  test.each([
    [
      'an empty current password',
      ['', 'New-Passw0rd', 'New-Passw0rd'],
      PASSWORD_CHANGE_TEXTS.noCurrent,
    ],
    [
      'a weak new password',
      ['Old-Passw0rd', 'short', 'short'],
      'Password must be at least 8 characters long.',
    ],
    [
      'a confirmation that differs',
      ['Old-Passw0rd', 'New-Passw0rd', 'New-Passw0rd!'],
      PASSWORD_CHANGE_TEXTS.mismatch,
    ],
    [
      'a refused pre-auth',
      ['Old-Passw0rd', 'New-Passw0rd', 'New-Passw0rd'],
      PASSWORD_CHANGE_TEXTS.preAuthRefused,
      404,
    ],
    [
      'a wrong current password',
      ['Old-Passw0rd', 'New-Passw0rd', 'New-Passw0rd'],
      'Current password is incorrect.',
      200,
      403,
    ],
    [
      'a refusal without text',
      ['Old-Passw0rd', 'New-Passw0rd', 'New-Passw0rd'],
      PASSWORD_CHANGE_TEXTS.refused,
      200,
      500,
    ],
  ])(
    '%s fails with its text',
    async (_what, [current, next, confirmation], text, preAuth = 200, change = 200) => {
      await saveFek(await generateFek(), 'ada@example.test');
      routes['POST auth/pre-auth'] = () => [preAuth, { public_salt: SALT }];
      routes['POST account/password'] = () => [
        change,
        change === 403 ? { error: 'Current password is incorrect.' } : {},
      ];
      await expect(changePassword(current!, next!, confirmation!)).rejects.toThrow(text);
    },
  );
});
