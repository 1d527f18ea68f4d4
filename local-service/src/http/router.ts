// A small path router over raw (still percent-encoded) segments. Matching happens before
// decoding so that an encoded "/" inside an identifier (the root folder travels as "%2F")
// stays one segment. Routes are tried in order: literal routes must come before routes
// with a parameter in the same position.
import { badRequest } from './errors.ts';

export interface Route<H> {
  method: string;
  segments: string[];
  handler: H;
}

export interface Match<H> {
  handler: H;
  params: Record<string, string>;
}

export class Router<H> {
  private readonly routes: Route<H>[] = [];

  add(method: string, pattern: string, handler: H): this {
    this.routes.push({ method, segments: pattern.split('/'), handler });
    return this;
  }

  /** The matching route, or null when the path (or the method on it) is not served. */
  match(method: string, rawPath: string): Match<H> | null {
    const raw = rawPath.split('/');
    for (const route of this.routes) {
      if (route.method !== method || route.segments.length !== raw.length) continue;
      const params: Record<string, string> = {};
      let matched = true;
      for (let i = 0; i < raw.length && matched; i++) {
        const want = route.segments[i]!;
        if (want.startsWith(':')) {
          if (raw[i] === '') matched = false;
          else params[want.slice(1)] = decodeSegment(raw[i]!);
        } else if (want !== raw[i]) {
          matched = false;
        }
      }
      if (matched) return { handler: route.handler, params };
    }
    return null;
  }
}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw badRequest(`Malformed path segment: ${segment}`);
  }
}
