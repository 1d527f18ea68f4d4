// The assistant's requests: the chat (as one event of a sequence, for the chat page, and as a
// plain answer, for the document studio), the image generation, the model list and the usage
// figures. The chat page's request goes out with the page's fetch and explicit headers, so a 401
// or 426 answer is an ordinary failure of that request there, not a sign-out; the others ask the
// API client for the same (a refused AI request is shown as its note, it ends no session).
import { API_BASE, AI_CHAT, AI_IMAGES, AI_PROVIDERS, AI_USAGE } from '../platform/api';
import { jsonOrEmpty } from '../platform/auth-request';
import { apiErrorMessage, apiFetch, CLIENT_VERSION } from '../platform/client';

export interface AiMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface AiChatEvent {
  delta: string;
  done: boolean;
  error?: string;
}

export interface AiProvider {
  slug: string;
  display_name?: string;
  description?: string;
  capabilities?: string[];
}

const isAbort = (error: unknown) => error instanceof Error && error.name === 'AbortError';

/** The reply to the conversation as exactly one event (none when aborted). */
export async function* streamAiChat(
  messages: readonly AiMessage[],
  options: { signal?: AbortSignal; endpoint?: string } = {},
): AsyncGenerator<AiChatEvent> {
  let response: Response;
  try {
    response = await fetch(`${options.endpoint ?? API_BASE}/ai/chat`, {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json', 'X-Client-Version': CLIENT_VERSION },
      body: JSON.stringify({ messages }),
      signal: options.signal,
    });
  } catch (error) {
    if (isAbort(error) || options.signal?.aborted) return;
    yield { delta: '', done: true, error: error instanceof Error ? error.message : String(error) };
    return;
  }
  const answer = await jsonOrEmpty(response);
  if (!response.ok) {
    yield {
      delta: '',
      done: true,
      error: apiErrorMessage(answer, `AI request failed (${response.status})`),
    };
    return;
  }
  yield { delta: typeof answer.text === 'string' ? answer.text : '', done: true };
}

/** One chat request with extra body fields; throws the answer's error text on failure. */
export async function sendAiChat(
  messages: readonly AiMessage[],
  extra: Record<string, unknown> = {},
): Promise<Record<string, unknown>> {
  if (messages.length === 0) throw new Error('At least one message is required.');
  const response = await apiFetch(AI_CHAT, {
    method: 'POST',
    json: { messages, ...extra },
    silentUnauthorized: true,
  });
  const answer = await jsonOrEmpty(response);
  if (!response.ok) throw new Error(apiErrorMessage(answer, `Chat failed (${response.status}).`));
  return answer;
}

/** The presigned address of a generated image. */
export async function generateAiImage(body: {
  prompt: string;
  width: number;
  height: number;
  seed?: number;
}): Promise<string> {
  const response = await apiFetch(AI_IMAGES, {
    method: 'POST',
    json: body,
    silentUnauthorized: true,
  });
  const answer = await jsonOrEmpty(response);
  if (!response.ok)
    throw new Error(apiErrorMessage(answer, `Generation failed (${response.status})`));
  const url = answer.presigned_url ?? answer.url;
  if (typeof url !== 'string' || url === '') throw new Error('Server returned no image URL.');
  return url;
}

/** The service's models; an empty list on any failure. */
export async function fetchAiProviders(): Promise<AiProvider[]> {
  try {
    const response = await apiFetch(AI_PROVIDERS, { silentUnauthorized: true });
    if (!response.ok) return [];
    const answer: unknown = await response.json();
    const list = Array.isArray(answer) ? answer : (answer as { providers?: unknown })?.providers;
    return Array.isArray(list)
      ? list.filter((p): p is AiProvider => typeof p?.slug === 'string')
      : [];
  } catch {
    return [];
  }
}

/** The usage figures of a capability, or null on any failure. */
export async function fetchAiUsage(
  capability: string,
  provider: string,
): Promise<{ used: number; limit: number } | null> {
  try {
    const query = new URLSearchParams({ capability });
    if (provider) query.set('provider', provider);
    const response = await apiFetch(`${AI_USAGE}?${query}`, { silentUnauthorized: true });
    if (!response.ok) return null;
    const answer = (await response.json()) as { used?: unknown; limit?: unknown };
    return { used: Number(answer.used) || 0, limit: Number(answer.limit) || 0 };
  } catch {
    return null;
  }
}
