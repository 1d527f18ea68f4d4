import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  CLIENT_VERSION,
  apiErrorMessage,
  apiFetch,
  setSessionExpiredHandler,
  setUpgradeRequiredHandler,
} from './client';
import { httpHandlers, installFakeShell } from './fake-shell.test-support';

const bytes = (text: string) => [...new TextEncoder().encode(text), 0];

function answer(status: number, body = '') {
  const shell = installFakeShell(httpHandlers({ status }, body ? [bytes(body), [1]] : [[1]]));
  const sent = () => {
    const config = (
      shell.calls[0].args as {
        clientConfig: { headers: Array<[string, string]>; data: number[] | null };
      }
    ).clientConfig;
    return {
      headers: config.headers,
      body: config.data === null ? null : new TextDecoder().decode(Uint8Array.from(config.data)),
    };
  };
  return { shell, sent };
}

const unregister: Array<() => void> = [];
afterEach(() => {
  unregister.splice(0).forEach((u) => u());
  vi.unstubAllGlobals();
});

describe('apiFetch', () => {
  test('sends JSON null as the body "null" with its content type and the client version', async () => {
    const { sent } = answer(200);
    await apiFetch('https://api.example/a', { method: 'POST', json: null });
    expect(sent()).toEqual({
      headers: [
        ['content-type', 'application/json'],
        ['x-client-version', '0.5.0'],
      ],
      body: 'null',
    });
  });

  test("lays the caller's headers over its own, whatever their letter case", async () => {
    const { sent } = answer(200);
    await apiFetch('https://api.example/a', {
      method: 'PUT',
      json: { a: 1 },
      headers: { 'x-client-version': '7.0.0', 'content-type': 'text/plain', 'X-Extra': 'e' },
    });
    expect(sent()).toEqual({
      headers: [
        ['content-type', 'text/plain'],
        ['x-client-version', '7.0.0'],
        ['x-extra', 'e'],
      ],
      body: '{"a":1}',
    });
  });

  test('passes a plain body on untouched and sets no content type of its own', async () => {
    const { sent } = answer(200);
    await apiFetch('https://api.example/a', { method: 'POST', body: new Uint8Array([1, 2]) });
    expect(sent().headers).toEqual([['x-client-version', CLIENT_VERSION]]);
  });

  test.each([400, 403, 404, 500, 503])(
    'returns a %i answer without handling it',
    async (status) => {
      answer(status, '{"error":"no"}');
      const session = vi.fn();
      const upgrade = vi.fn();
      unregister.push(setSessionExpiredHandler(session), setUpgradeRequiredHandler(upgrade));
      const response = await apiFetch('https://api.example/a');
      expect(response.status).toBe(status);
      expect(await response.json()).toEqual({ error: 'no' });
      expect(session).not.toHaveBeenCalled();
      expect(upgrade).not.toHaveBeenCalled();
    },
  );

  test('sends a request once, with no retry after a failure', async () => {
    const handlers = httpHandlers();
    let attempts = 0;
    installFakeShell({
      ...handlers,
      'plugin:http|fetch': () => {
        attempts += 1;
        throw 'network down';
      },
    });
    await expect(apiFetch('https://api.example/a')).rejects.toBe('network down');
    expect(attempts).toBe(1);
  });
});

describe('426 answers', () => {
  test.each([
    [
      'only a minVersion',
      '{"minVersion":"0.6.0"}',
      'This client version is no longer supported.',
      { error: 'This client version is no longer supported.', minVersion: '0.6.0' },
    ],
    [
      'its own error text',
      '{"error":"Too old","storeUrl":"https://store.example"}',
      'Too old',
      { error: 'Too old', storeUrl: 'https://store.example' },
    ],
    [
      'an error object',
      '{"error":{"code":"CLIENT_TOO_OLD","message":"Update please"}}',
      'Update please',
      { error: 'Update please' },
    ],
    [
      'an empty error text',
      '{"error":"","minVersion":"0.6.0"}',
      '',
      { error: '', minVersion: '0.6.0' },
    ],
    [
      'a body that is not JSON',
      'upgrade!',
      'This client version is no longer supported.',
      {
        error: 'This client version is no longer supported.',
      },
    ],
  ])('with %s call the handler and throw its text', async (_name, body, message, payload) => {
    answer(426, body);
    const handler = vi.fn();
    unregister.push(setUpgradeRequiredHandler(handler));
    await expect(apiFetch('https://api.example/a')).rejects.toHaveProperty('message', message);
    expect(handler).toHaveBeenCalledWith(payload);
  });

  test('throw also with silentUnauthorized, with no handler, or when the handler throws', async () => {
    answer(426);
    await expect(apiFetch('https://api.example/a', { silentUnauthorized: true })).rejects.toThrow(
      'This client version is no longer supported.',
    );
    unregister.push(
      setUpgradeRequiredHandler(() => {
        throw new Error('overlay broke');
      }),
    );
    answer(426);
    await expect(apiFetch('https://api.example/a')).rejects.toThrow(
      'This client version is no longer supported.',
    );
  });
});

describe('401 answers', () => {
  test.each([
    ['an empty body', '', 'Session expired'],
    ['an error text', '{"error":"Signed out elsewhere"}', 'Signed out elsewhere'],
    ['an error object', '{"error":{"message":"Session revoked"}}', 'Session revoked'],
    ['an empty error', '{"error":""}', 'Session expired'],
  ])('with %s call the handler and throw its text', async (_name, body, message) => {
    answer(401, body);
    const handler = vi.fn();
    unregister.push(setSessionExpiredHandler(handler));
    await expect(apiFetch('https://api.example/a')).rejects.toThrow(message);
    expect(handler).toHaveBeenCalledWith(message);
  });

  test('with silentUnauthorized are returned and run no handler', async () => {
    answer(401, '{"error":"x"}');
    const handler = vi.fn();
    unregister.push(setSessionExpiredHandler(handler));
    const response = await apiFetch('https://api.example/a', { silentUnauthorized: true });
    expect(response.status).toBe(401);
    expect(await response.json()).toEqual({ error: 'x' });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('handler registration', () => {
  test('an old unregister function leaves the newer handler in place', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const removeFirst = setSessionExpiredHandler(first);
    const removeSecond = setSessionExpiredHandler(second);
    unregister.push(removeSecond);
    removeFirst();
    answer(401);
    await expect(apiFetch('https://api.example/a')).rejects.toThrow('Session expired');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
    removeSecond();
    answer(401);
    await expect(apiFetch('https://api.example/a')).rejects.toThrow('Session expired');
    expect(second).toHaveBeenCalledOnce();
  });
});

describe('apiErrorMessage', () => {
  test.each([
    [{ error: 'plain' }, 'plain'],
    [{ error: { message: 'nested' } }, 'nested'],
    [{ error: { code: 'X' } }, 'fallback'],
    [{ error: '' }, 'fallback'],
    [null, 'fallback'],
    ['text', 'fallback'],
  ])('of %j is %s', (body, text) => {
    expect(apiErrorMessage(body, 'fallback')).toBe(text);
  });
});
