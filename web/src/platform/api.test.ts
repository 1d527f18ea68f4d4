import { describe, expect, test } from 'vitest';
import * as api from './api';

describe('the endpoint table', () => {
  test('roots every URL in the profile origin with the current API version', () => {
    expect(api.API_BASE).toBe('http://127.0.0.1:47801/apiv2');
    expect(api.SUPPORT_EMAIL).toBe('support@quorvane.localhost');
    const origin = new URL(api.API_BASE).origin;
    const urls = Object.entries(api).flatMap(([, value]) =>
      typeof value === 'function' ? [value('x')] : [value],
    );
    for (const url of urls.filter((u) => u !== api.SUPPORT_EMAIL)) {
      expect(new URL(url).origin).toBe(origin);
      expect(url.startsWith(api.API_BASE)).toBe(true);
      expect(url).not.toContain('/apiv1');
    }
  });

  test.each([
    [api.AUTH_LOGIN, '/auth/login'],
    [api.AUTH_RECOVERY_PRE_AUTH, '/auth/recovery/pre-auth'],
    [api.ACCOUNT, '/account'],
    [api.ACCOUNT_DELETION_CANCEL, '/account/deletion/cancel'],
    [api.VAULT_MULTIPART_REFRESH_URLS, '/vault/uploads/multipart/refresh-urls'],
    [api.USERS_LOOKUP, '/users/lookup'],
    [api.CONTACT, '/contact'],
  ])('%s ends in %s', (url, path) => {
    expect(url).toBe(api.API_BASE + path);
  });

  test.each([
    [api.vaultFolderUrl('/'), '/vault/folders/%2F'],
    [api.vaultFolderUrl('trash'), '/vault/folders/trash'],
    [api.vaultUploadCompleteUrl('u 1?'), '/vault/uploads/u%201%3F/complete'],
    [api.vaultFileDownloadUrl('a/b#c'), '/vault/files/a%2Fb%23c/download'],
    [api.vaultFileUrl('é'), '/vault/files/%C3%A9'],
  ])('encodes identifiers as URI components: %s', (url, path) => {
    expect(url).toBe(api.API_BASE + path);
  });
});
