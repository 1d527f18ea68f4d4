// The user's AI usage of one capability: the figures over a bar, loaded again whenever the
// capability, the model or the refresh key changes.
import { createResource } from 'solid-js';
import { fetchAiUsage } from './ai-api';

export function usagePercent(used: number, limit: number): number {
  return limit > 0 ? Math.min(100, Math.round((used / limit) * 100)) : 0;
}

export function AiUsageMeter(props: { capability: string; provider: string; refreshKey: number }) {
  const [usage] = createResource(
    () => ({ capability: props.capability, provider: props.provider, key: props.refreshKey }),
    ({ capability, provider }) => fetchAiUsage(capability, provider),
  );
  const figures = () => {
    if (usage.loading) return '…';
    const u = usage();
    return u && u.limit > 0 ? `${u.used} / ${u.limit}` : 'unlimited';
  };
  const percent = () => {
    const u = usage.latest;
    return u ? usagePercent(u.used, u.limit) : 0;
  };
  const colour = () =>
    percent() >= 100 ? 'progress-error' : percent() >= 80 ? 'progress-warning' : 'progress-primary';
  return (
    <div class="flex min-w-[8rem] flex-col text-xs" data-usage-meter>
      <div class="flex justify-between gap-2">
        <span>{props.capability} usage</span>
        <span data-usage-figures>{figures()}</span>
      </div>
      <progress class={`progress h-1 ${colour()}`} value={percent()} max={100} />
    </div>
  );
}
