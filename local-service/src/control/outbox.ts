// The e-mail outbox: every message the stand-in "sends" stays here, in memory, and can be read
// only through the control port. Codes are never printed anywhere else.
export interface Mail {
  id: number;
  to: string;
  scope: string;
  subject: string;
  text: string;
  code: string;
  sent_at: string;
}

export class Outbox {
  private mails: Mail[] = [];
  private nextId = 1;

  send(to: string, scope: string, code: string, ttlSeconds: number): void {
    const minutes = Math.max(1, Math.round(ttlSeconds / 60));
    this.mails.push({
      id: this.nextId++,
      to,
      scope,
      subject: 'Your Quorvane verification code',
      text: `Your Quorvane verification code is ${code}. It expires in ${minutes} minutes.`,
      code,
      sent_at: new Date().toISOString(),
    });
  }

  list(to?: string): Mail[] {
    const wanted = to?.trim().toLowerCase();
    return this.mails.filter((m) => wanted === undefined || m.to === wanted);
  }

  clear(): void {
    this.mails = [];
  }
}
