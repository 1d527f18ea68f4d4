// The query parameters the assistant's pages take: prompt (taken once, then removed from the
// address without a new history entry) and parent (the folder that receives saves).
import { useSearchParams } from '@solidjs/router';
import { ROOT_ID } from '../vault/records';

export function useAiRouteParams() {
  const [params, setParams] = useSearchParams<{ prompt?: string; parent?: string }>();
  const parent = params.parent && params.parent !== ROOT_ID ? params.parent : ROOT_ID;
  return {
    parent,
    /** The prompt of the address, once; the address loses it. */
    takePrompt(): string | null {
      const prompt = typeof params.prompt === 'string' ? params.prompt : null;
      if (prompt !== null) setParams({ prompt: undefined }, { replace: true });
      return prompt;
    },
  };
}
