import logo from '../assets/home_logo.svg';

/** What a guard shows while it decides: the logo above an indeterminate bar. */
export function LoadingScreen() {
  return (
    <div
      class="flex min-h-[400px] flex-col items-center justify-center gap-6 bg-transparent"
      data-loading-screen
    >
      <img src={logo} alt="Quorvane" width={80} class="w-20" />
      <progress class="progress progress-primary w-56" />
    </div>
  );
}
