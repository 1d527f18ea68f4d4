// The platform marks of the download lists (simple outline glyphs of our own).
import Apple from 'lucide-solid/icons/apple';
import Monitor from 'lucide-solid/icons/monitor';
import Smartphone from 'lucide-solid/icons/smartphone';
import Terminal from 'lucide-solid/icons/terminal';
import { Match, Switch } from 'solid-js';

export function PlatformIcon(props: { id: string; size?: number }) {
  const size = () => props.size ?? 18;
  return (
    <Switch fallback={<Monitor size={size()} aria-hidden="true" />}>
      <Match when={props.id.startsWith('android')}>
        <Smartphone size={size()} aria-hidden="true" data-icon="android" />
      </Match>
      <Match when={props.id === 'macos' || props.id === 'ios'}>
        <Apple size={size()} aria-hidden="true" data-icon="apple" />
      </Match>
      <Match when={props.id === 'linux'}>
        <Terminal size={size()} aria-hidden="true" data-icon="linux" />
      </Match>
    </Switch>
  );
}
