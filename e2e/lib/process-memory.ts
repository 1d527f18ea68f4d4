// The web process of a client started with a given data folder, and its peak resident memory,
// read from /proc: the peak is reset before a measurement so that each figure is its own.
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

/** User plus system CPU time of the process so far, in seconds. */
export function cpuSeconds(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]!.split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}
