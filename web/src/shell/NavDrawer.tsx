// The side navigation drawer: the main and AI entries, and in its footer the appearance settings
// (theme and accent), the language choice and the links to the static pages. On mount it applies
// the stored theme and accent and follows the system's colour scheme while the theme is "auto".
import { useLocation, useNavigate } from '@solidjs/router';
import FileText from 'lucide-solid/icons/file-text';
import ImageIcon from 'lucide-solid/icons/image';
import MessageSquare from 'lucide-solid/icons/message-square';
import Palette from 'lucide-solid/icons/palette';
import X from 'lucide-solid/icons/x';
import { For, createSignal, onCleanup, onMount, type JSX } from 'solid-js';
import { chooseAccent, chooseTheme, followSystemScheme, startAppearance } from './appearance';
import { DRAWER_TOGGLE_ID, isActiveRoute, setDrawerOpen } from './drawer-state';
import { useI18n } from '../ui/i18n';
import { LANGUAGE_OPTIONS } from './language-options';
import { Select } from '../ui/Select';
import { ACCENTS } from './theme';

interface Entry {
  icon: () => JSX.Element;
  label: () => string;
  route: string;
}

const lineIcon = (Icon: typeof MessageSquare) => () => <Icon size={20} aria-hidden="true" />;

const CHAT_ICON = lineIcon(MessageSquare);
const PICTURE_ICON = lineIcon(ImageIcon);
const DOCUMENT_ICON = lineIcon(FileText);
const PALETTE_ICON = lineIcon(Palette);
const CLOSE_ICON = lineIcon(X);

const emoji = (text: string) => () => <span aria-hidden="true">{text}</span>;

const THEME_BUTTONS = [
  { value: 'light', label: 'Light mode', glyph: '☀' },
  { value: 'auto', label: 'Auto mode', glyph: 'A' },
  { value: 'dark', label: 'Dark mode', glyph: '☾' },
] as const;

const ACCENT_LABELS: Record<keyof typeof ACCENTS, string> = {
  blue: 'Blue',
  purple: 'Purple',
  green: 'Green',
  red: 'Red',
};

export function NavDrawer() {
  const [t, setLocale, locale] = useI18n();
  const navigate = useNavigate();
  const location = useLocation();
  const [theme, setTheme] = createSignal('auto');
  const [accent, setAccent] = createSignal('blue');

  const text = (key: string, fallback: string) => t<string>(key) || fallback;

  const mainEntries: Entry[] = [
    { icon: emoji('📂'), label: () => text('services.vault', 'Quorvane'), route: '/dashboard' },
    { icon: emoji('💬'), label: () => text('services.chat', 'QVN Chat'), route: '/chat' },
    {
      icon: emoji('📬'),
      label: () => text('services.shared_with_me', 'Shared with me'),
      route: '/shared-with-me',
    },
    {
      icon: emoji('🔗'),
      label: () => text('services.my_shares', 'My shares'),
      route: '/my-shares',
    },
  ];
  const aiEntries: Entry[] = [
    { icon: CHAT_ICON, label: () => 'AI Assistant', route: '/ai/chat' },
    { icon: PICTURE_ICON, label: () => 'Image Studio', route: '/ai/image' },
    { icon: DOCUMENT_ICON, label: () => 'Document Studio', route: '/ai/document' },
  ];
  const footerLinks = [
    { key: 'terms', fallback: 'Terms', route: '/terms' },
    { key: 'privacy', fallback: 'Privacy', route: '/privacy' },
    { key: 'contact_us', fallback: 'Contact us', route: '/contact' },
  ];

  const go = (route: string) => {
    setDrawerOpen(false);
    navigate(route);
  };

  const pickTheme = (value: string) => {
    setTheme(value);
    chooseTheme(value);
  };
  const pickAccent = (value: string) => {
    setAccent(value);
    chooseAccent(value);
  };

  onMount(() => {
    const start = startAppearance();
    setTheme(start.theme);
    setAccent(start.accent);
    onCleanup(followSystemScheme(theme));
  });

  const DrawerEntry = (entry: { item: Entry; index: number; baseDelay: number }) => {
    const active = () => isActiveRoute(location.pathname, entry.item.route);
    return (
      <li>
        <button
          type="button"
          translate="no"
          data-route={entry.item.route}
          aria-current={active() ? 'page' : undefined}
          class={`drawer-entry relative flex w-full items-center gap-3 rounded-field px-3 py-2 text-left ${
            active() ? 'bg-primary/15 font-semibold text-primary' : 'hover:bg-base-200'
          }`}
          style={{ 'animation-delay': `${entry.baseDelay + entry.index * 30}ms` }}
          onClick={() => go(entry.item.route)}
        >
          {active() && (
            <span class="absolute inset-y-1 left-0 w-0.5 rounded bg-primary" aria-hidden="true" />
          )}
          {entry.item.icon()}
          <span>{entry.item.label()}</span>
        </button>
      </li>
    );
  };

  // The entries of a group come in one after another, `baseDelay` ms after the drawer opens.
  const DrawerGroup = (group: { name: string; entries: Entry[]; baseDelay: number }) => (
    <ul class="flex flex-col gap-1" data-drawer-group={group.name}>
      <For each={group.entries}>
        {(item, index) => <DrawerEntry item={item} index={index()} baseDelay={group.baseDelay} />}
      </For>
    </ul>
  );

  return (
    <div class="drawer fixed z-40 w-0" data-nav-drawer>
      <input
        id={DRAWER_TOGGLE_ID}
        type="checkbox"
        class="drawer-toggle"
        aria-label="Navigation menu"
      />
      <div class="drawer-side z-50">
        <label for={DRAWER_TOGGLE_ID} aria-label="Close the drawer" class="drawer-overlay" />
        <aside class="nav-drawer-panel flex min-h-full w-80 flex-col gap-2 bg-base-100 p-4 text-base-content">
          <div class="flex items-center justify-between">
            <span class="text-lg font-bold" translate="no">
              Quorvane
            </span>
            <button
              type="button"
              class="btn btn-circle btn-ghost btn-sm"
              aria-label="Close navigation menu"
              onClick={() => setDrawerOpen(false)}
            >
              {CLOSE_ICON()}
            </button>
          </div>
          <DrawerGroup name="main" entries={mainEntries} baseDelay={0} />
          <p
            class="drawer-entry mt-2 px-3 text-xs font-semibold uppercase opacity-60"
            style={{ 'animation-delay': '180ms' }}
          >
            AI
          </p>
          <DrawerGroup name="ai" entries={aiEntries} baseDelay={210} />
          <div class="mt-auto flex flex-col gap-3 pt-4">
            <div
              class="drawer-entry rounded-box bg-base-200 p-3"
              style={{ 'animation-delay': '340ms' }}
              data-appearance
            >
              <div class="mb-2 flex items-center gap-2 font-semibold">
                {PALETTE_ICON()}
                <span>{text('appearance', 'Appearance')}</span>
              </div>
              <div class="mb-2 flex items-center justify-between gap-2">
                <span class="text-sm">{text('dark_mode', 'Dark mode:')}</span>
                <div class="join">
                  <For each={THEME_BUTTONS}>
                    {(button) => (
                      <button
                        type="button"
                        aria-label={button.label}
                        aria-pressed={theme() === button.value}
                        data-theme-choice={button.value}
                        class={`btn join-item btn-sm ${theme() === button.value ? 'btn-primary' : 'btn-ghost'}`}
                        onClick={() => pickTheme(button.value)}
                      >
                        {button.glyph}
                      </button>
                    )}
                  </For>
                </div>
              </div>
              <div class="flex items-center justify-between gap-2">
                <span class="text-sm">{text('color_accent', 'Color accent:')}</span>
                <div class="flex gap-2">
                  <For each={Object.keys(ACCENTS) as (keyof typeof ACCENTS)[]}>
                    {(name) => (
                      <button
                        type="button"
                        id={`${name}-color-accent`}
                        aria-label={ACCENT_LABELS[name]}
                        aria-pressed={accent() === name}
                        class={`h-8 w-8 rounded-full border-2 transition-transform hover:scale-110 ${
                          accent() === name
                            ? 'border-base-content ring-2 ring-primary'
                            : 'border-base-300'
                        }`}
                        style={{ 'background-color': ACCENTS[name] }}
                        onClick={() => pickAccent(name)}
                      />
                    )}
                  </For>
                </div>
              </div>
            </div>
            <div
              class="drawer-entry flex items-center justify-between gap-2"
              style={{ 'animation-delay': '370ms' }}
            >
              <span class="text-sm">{text('language', 'Language')}</span>
              <Select
                id="language-select"
                options={LANGUAGE_OPTIONS}
                value={locale()}
                size="sm"
                placement="auto"
                ariaLabel={text('language', 'Language')}
                onChange={(code) => {
                  if (code) setLocale(code);
                }}
              />
            </div>
            <div class="drawer-entry flex flex-wrap gap-2" style={{ 'animation-delay': '400ms' }}>
              <For each={footerLinks}>
                {(link) => (
                  <button
                    type="button"
                    class="btn btn-primary btn-xs"
                    data-route={link.route}
                    onClick={() => go(link.route)}
                  >
                    {text(link.key, link.fallback)}
                  </button>
                )}
              </For>
            </div>
          </div>
        </aside>
      </div>
    </div>
  );
}
