// Theme and accent data of the application and the two functions that apply them to the root
// element. The palettes themselves are daisyUI themes of the style sheet; the names and the
// accent colours here are what scripts (the drawer, the landing page's canvas) work with.

export const THEMES = { dark: 'qvn-dark', light: 'qvn-light' } as const;

export type ThemeChoice = 'light' | 'auto' | 'dark';

export const ACCENTS = {
  blue: '#42aeec',
  purple: '#8b5cf6',
  green: '#22c55e',
  red: '#f87171',
} as const;

export type Accent = keyof typeof ACCENTS;

/** The palettes of the two themes, as the style sheet defines them. */
export const PALETTES = {
  'qvn-dark': {
    scheme: 'dark',
    base: ['#11101a', '#090811', '#030308'],
    baseContent: '#f1f1f8',
    primary: '#00b5f3',
    primaryContent: '#00141f',
    secondary: '#9172fe',
    neutral: '#21202b',
    info: '#00b0d6',
    success: '#43b966',
    warning: '#f3b01d',
    error: '#fc5855',
  },
  'qvn-light': {
    scheme: 'light',
    base: ['#fff', '#f5f5f7', '#e5e5ea'],
    baseContent: '#1b1622',
    primary: '#0087ba',
    primaryContent: '#fff',
    secondary: '#7552db',
    neutral: '#1b1622',
  },
} as const;

export const RADII = { selector: '0.75rem', field: '0.75rem', box: '1.25rem' } as const;

export function applyTheme(choice: string, root: HTMLElement = document.documentElement): void {
  let theme: string = THEMES.dark;
  if (choice === 'auto') {
    const prefersDark = globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
    theme = prefersDark ? THEMES.dark : THEMES.light;
  } else if (choice === 'light') {
    theme = THEMES.light;
  }
  root.setAttribute('data-theme', theme);
}

export function applyAccent(accent: string, root: HTMLElement = document.documentElement): void {
  if (accent) root.setAttribute('data-accent', accent);
}
