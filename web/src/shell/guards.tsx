// The session guards. Both decide once, when they mount, from the stored marker; they do not
// watch storage afterwards. While deciding they show the loading screen.
import { useNavigate } from '@solidjs/router';
import { Show, createSignal, onMount, type JSX } from 'solid-js';
import { LoadingScreen } from './LoadingScreen';
import { clearStoredState, hasStoredSession } from '../platform/session';

/** Children only with a session; otherwise both storages are emptied and "/signin" replaces the route. */
export function RequireSession(props: { children: JSX.Element }) {
  const navigate = useNavigate();
  const [allowed, setAllowed] = createSignal(false);
  onMount(() => {
    if (hasStoredSession()) {
      setAllowed(true);
      return;
    }
    clearStoredState();
    navigate('/signin', { replace: true });
  });
  return (
    <Show when={allowed()} fallback={<LoadingScreen />}>
      {props.children}
    </Show>
  );
}

/** Children only without a session; with one, "/dashboard" replaces the route. */
export function PublicOnly(props: { children: JSX.Element }) {
  const navigate = useNavigate();
  const [allowed, setAllowed] = createSignal(false);
  onMount(() => {
    if (hasStoredSession()) navigate('/dashboard', { replace: true });
    else setAllowed(true);
  });
  return (
    <Show when={allowed()} fallback={<LoadingScreen />}>
      {props.children}
    </Show>
  );
}
