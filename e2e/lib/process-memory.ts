// The web process of a client started with a given data folder, and its peak resident memory,
// read from /proc: the peak is reset before a measurement so that each figure is its own. Also
// the CPU time and page faults of a process and of its threads.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';

function pidsOf(dataHome: string, comm: string): number[] {
  const found: number[] = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm)) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) found.push(Number(pid));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

/** The WebKitWebProcess of the client whose data folder is `dataHome`. */
export function webProcessOf(dataHome: string): number {
  const pids = pidsOf(dataHome, 'WebKitWebProces');
  if (pids.length !== 1)
    throw new Error(`expected one web process for ${dataHome}, found ${pids.length}`);
  return pids[0]!;
}

/** The client process itself. */
export function clientProcessOf(dataHome: string): number {
  const pids = pidsOf(dataHome, 'quorvane');
  if (pids.length !== 1)
    throw new Error(`expected one client process for ${dataHome}, found ${pids.length}`);
  return pids[0]!;
}

/** Starts a new peak: the kernel's high-water mark of the resident set is set to the current size. */
export function resetPeak(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

/** The peak resident set since the last reset, in bytes. */
export function peakBytes(pid: number): number {
  const kb = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
  return Number(kb) * 1024;
}

/** The resident set now, in bytes. */
export function restingBytes(pid: number): number {
  const kb = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
  return Number(kb) * 1024;
}

/** Clock ticks of the CPU times in /proc (USER_HZ on Linux). */
const TICKS_PER_SECOND = 100;

/**
 * The fields of a /proc stat line after the command name, which is in parentheses and may hold
 * spaces and parentheses of its own: [0] is the state, [1] the parent, as in proc(5) from 3 on.
 */
export function statFields(stat: string): string[] {
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

/** User plus system CPU time of the process so far, in seconds. */
export function cpuSeconds(pid: number): number {
  const fields = statFields(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

/** What each thread of a process has taken so far, by thread id. */
export type ThreadTimes = Map<string, { name: string; cpuMs: number; faults: number }>;

/**
 * CPU time and page faults (those that needed no read from disk: each new page a thread first
 * touches is one) of each thread of a process; none once it has gone.
 */
export function threadTimes(pid: number): ThreadTimes {
  const byThread: ThreadTimes = new Map();
  let tasks: string[] = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return byThread;
  }
  for (const tid of tasks) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).trim();
      const fields = statFields(stat);
      const cpuMs = ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
      byThread.set(tid, { name, cpuMs, faults: Number(fields[7]) });
    } catch {
      // the thread has ended
    }
  }
  return byThread;
}
