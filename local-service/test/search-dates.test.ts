// The filter search's Modified range is bounded on both sides: modified_before is its end.
import { expect, it } from 'vitest';
import { client, makeFolder, useTestService } from './harness.ts';

useTestService({ signedIn: true });

it('holds results to modified_before (exclusive) as well as modified_after', async () => {
  const folder = await makeFolder(client);
  const ids = async (query: string) =>
    ((await client.get(`vault/search?type=folder&${query}`)).body.files as { pk: string }[]).map(
      (r) => r.pk,
    );
  const hourAgo = new Date(Date.now() - 3600_000).toISOString();
  const inAnHour = new Date(Date.now() + 3600_000).toISOString();
  expect(await ids(`modified_after=${hourAgo}&modified_before=${inAnHour}`)).toEqual([folder]);
  expect(await ids(`modified_before=${hourAgo}`)).toEqual([]);
  expect((await client.get('vault/search?modified_before=soon')).status).toBe(400);
});
