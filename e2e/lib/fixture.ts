// The set-up a test file shares with the others: the stand-in of the service, and either the real
// client (its data folder, its driver, its restarts) or Chromium with the built application served
// over loopback. Called in a describe block (or at the top of a file) it adds the beforeAll that
// starts everything and the afterAll that ends it; the values are read through the fixture once
// the tests run. A file adds its own hooks after the call, so they see everything started.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import {
  openBrowser,
  serveDist,
  webDist,
  type BrowserSession,
  type StaticServer,
} from './browser.ts';
import { clientEnded, killClientsOf, openClient, tempDataHome } from './client.ts';
import { chromiumDriver, shellDriver, type PageDriver } from './page-driver.ts';
import { openPluginClient, pluginHome, type PluginHome } from './plugin-client.ts';
import { startLocalService, type LocalService, type StartOptions } from './service.ts';
import type { WebDriverSession } from './webdriver.ts';

export interface ServiceSetup extends StartOptions {
  /**
   * Keeps the stand-in's state in a SQLite file of its own (the fixture's `dbPath`), for flows
   * that read the stored rows themselves.
   */
  onDisk?: boolean;
}

export interface BrowserSetup {
  /** Switches Chromium starts with besides the usual ones. */
  args?: string[];
}

/** What every shared flow takes: the stand-in and the page driver of the moment. */
export interface FlowParts {
  service: () => LocalService;
  driver: () => PageDriver;
}

/** The parts every fixture has. */
interface Started {
  readonly service: LocalService;
  /** Drives the page of the moment: after a restart, the new client's. */
  readonly driver: PageDriver;
  /** The two for a shared flow. */
  readonly parts: FlowParts;
}

/** A driver that passes every call on to the one `current` answers at the time. */
function following(current: () => PageDriver): PageDriver {
  return {
    get engine() {
      return current().engine;
    },
    get origin() {
      return current().origin;
    },
    evaluate: (body, ...args) => current().evaluate(body, ...args),
    load: (path) => current().load(path),
    click: (css) => current().click(css),
  };
}

/** The stand-in's part of a fixture; its `dbPath` exists from the call on, so a file can name it at once. */
function serviceFixture(setup: ServiceSetup) {
  const { onDisk, ...options } = setup;
  const stateDir = onDisk ? mkdtempSync(join(tmpdir(), 'qvn-service-')) : undefined;
  const dbPath = stateDir && join(stateDir, 'service.sqlite');
  let service: LocalService | undefined;
  return {
    dbPath,
    get: () => service,
    start: async (extra: StartOptions = {}) => {
      service = await startLocalService({ ...options, ...extra, ...(dbPath ? { dbPath } : {}) });
    },
    stop: async () => {
      await service?.stop();
      if (stateDir) rmSync(stateDir, { recursive: true, force: true });
    },
  };
}

/** The static server of the built application and Chromium on it. */
function browserPair(setup: BrowserSetup) {
  let server: StaticServer | undefined;
  let browser: BrowserSession | undefined;
  let driver: PageDriver | undefined;
  return {
    get server() {
      return server;
    },
    get browser() {
      return browser;
    },
    get driver() {
      return driver;
    },
    serve: async () => {
      server = await serveDist(webDist());
      return server;
    },
    open: async () => {
      browser = await openBrowser(setup.args);
      driver = chromiumDriver(browser.page, server!.origin);
    },
    close: () => browser?.close(),
    unserve: () => server?.close(),
  };
}

/** Runs every step of a clean-up even when one fails, then reports the first failure. */
async function cleanUp(steps: (() => unknown)[]): Promise<void> {
  const failures: unknown[] = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length) throw failures[0];
}

function started<T>(value: T | undefined, what: string): T {
  if (value === undefined)
    throw new Error(`${what} is not there: the fixture's beforeAll has not run, or it failed`);
  return value;
}

function asked<T>(value: T | undefined, option: string): T {
  if (value === undefined) throw new Error(`the fixture was set up without ${option}`);
  return value;
}

export interface ShellSetup {
  /** The stand-in's settings; false starts none. */
  service?: ServiceSetup | false;
  /**
   * The client gets a home folder of its own besides its data folder, with the test settings of
   * the dialogs and the URL opener (see plugin-client.ts); the fixture's `home` is that folder.
   */
  plugins?: boolean;
  /**
   * Settings the client starts with, such as the test-only ones it honours under --automation
   * (a client with `plugins` gets them beside its own).
   */
  env?: (dataHome: string) => Record<string, string>;
  /**
   * How long a script in the page may run before the driver gives up on it (120 s unless told,
   * for the flows' long scripts); null leaves the driver's own bound (30 s).
   */
  scriptTimeoutMs?: number | null;
  /** Chromium beside the client, on the built application the stand-in lets in (a second user). */
  browser?: BrowserSetup;
  /** A close that fails at the end is not reported: for files whose tests may lose the client. */
  quietClose?: boolean;
}

export interface ShellFixture extends Started {
  readonly session: WebDriverSession;
  /** The client's data folder (XDG_DATA_HOME), there from the call on. */
  readonly dataHome: string;
  /** The client's home folders; only with `plugins`. */
  readonly home: PluginHome;
  /** The stand-in's SQLite file; only with `service.onDisk`. */
  readonly dbPath: string;
  /** Chromium beside the client and the driver of its page; only with `browser`. */
  readonly browser: BrowserSession;
  readonly chromium: PageDriver;
  /** Ends the client the way the user does (the window closes), then starts it again over the same data. */
  restart(): Promise<void>;
  /** Kills the client (SIGKILL) without a word to it, then starts it again over the same data. */
  killAndRestart(): Promise<void>;
}

/** The stand-in and the real client window, started once for the file's tests. */
export function shellFixture(setup: ShellSetup = {}): ShellFixture {
  const plugins = setup.plugins ? pluginHome() : undefined;
  const temp = plugins ? undefined : tempDataHome();
  const dataHome = plugins?.dataHome ?? temp!.path;
  const service = setup.service === false ? undefined : serviceFixture(setup.service ?? {});
  const pair = setup.browser ? browserPair(setup.browser) : undefined;
  let session: WebDriverSession | undefined;
  let driver: PageDriver | undefined;

  const open = async () => {
    session = plugins
      ? await openPluginClient(plugins, setup.env?.(dataHome))
      : await openClient(dataHome, setup.env?.(dataHome));
    if (setup.scriptTimeoutMs !== null)
      await session.setScriptTimeout(setup.scriptTimeoutMs ?? 120_000);
    driver = shellDriver(session);
  };

  beforeAll(async () => {
    const server = await pair?.serve();
    await service?.start(server ? { pageOrigins: [server.origin] } : {});
    await pair?.open();
    await open();
  });
  afterAll(() =>
    cleanUp([
      () => (setup.quietClose ? session?.close().catch(() => undefined) : session?.close()),
      () => killClientsOf(dataHome),
      () => pair?.close(),
      () => service?.stop(),
      () => pair?.unserve(),
      () => (plugins ?? temp)!.remove(),
    ]),
  );

  const currentDriver = () => started(driver, 'the client');
  const currentService = () => started(service?.get(), 'the stand-in');
  const fixture: ShellFixture = {
    get service() {
      return currentService();
    },
    driver: following(currentDriver),
    parts: { service: currentService, driver: currentDriver },
    get session() {
      return started(session, 'the client');
    },
    dataHome,
    get home() {
      return asked(plugins, 'plugins: true');
    },
    get dbPath() {
      return asked(service?.dbPath, 'service: { onDisk: true }');
    },
    get browser() {
      return started(pair?.browser, 'Chromium');
    },
    chromium: following(() => started(pair?.driver, 'Chromium (browser: {})')),
    restart: async () => {
      await started(session, 'the client').close();
      await clientEnded(dataHome);
      killClientsOf(dataHome);
      await open();
    },
    killAndRestart: async () => {
      killClientsOf(dataHome);
      await started(session, 'the client').abandon();
      await open();
    },
  };
  return fixture;
}

export interface ChromiumSetup extends BrowserSetup {
  /** The stand-in's settings (it always lets the served application's origin in); false starts none. */
  service?: ServiceSetup | false;
}

export interface ChromiumFixture extends Started {
  /** The web build under test. */
  readonly dist: string;
  readonly server: StaticServer;
  readonly browser: BrowserSession;
  /** The stand-in's SQLite file; only with `service.onDisk`. */
  readonly dbPath: string;
  /** The browser's counterpart of a restart: the page is loaded afresh from its stored data. */
  reload(): Promise<void>;
}

/** The stand-in, the built application served over loopback and Chromium, started once for the file's tests. */
export function chromiumFixture(setup: ChromiumSetup = {}): ChromiumFixture {
  const service = setup.service === false ? undefined : serviceFixture(setup.service ?? {});
  const pair = browserPair(setup);

  beforeAll(async () => {
    const server = await pair.serve();
    // The page is served from a free port: the stand-in allows that origin for CORS.
    await service?.start({ pageOrigins: [server.origin] });
    await pair.open();
  });
  afterAll(() => cleanUp([() => pair.close(), () => service?.stop(), () => pair.unserve()]));

  const currentDriver = () => started(pair.driver, 'Chromium');
  const currentService = () => started(service?.get(), 'the stand-in');
  return {
    get service() {
      return currentService();
    },
    driver: following(currentDriver),
    parts: { service: currentService, driver: currentDriver },
    get dist() {
      return webDist();
    },
    get server() {
      return started(pair.server, 'the application server');
    },
    get browser() {
      return started(pair.browser, 'Chromium');
    },
    get dbPath() {
      return asked(service?.dbPath, 'service: { onDisk: true }');
    },
    reload: async () => {
      await started(pair.browser, 'Chromium').page.reload();
    },
  };
}
