import { postChannel } from "./shell";

export const ERROR_KINDS = ["invalid_request", "not_found", "conflict", "disk_full", "read_only", "internal"] as const;
export type ErrorKind = (typeof ERROR_KINDS)[number];

/** The front end's error value: the back end's error record, or a foreign failure as "internal". */
export class CommandError extends Error {
  readonly code: ErrorKind;
  readonly detail?: string;
  constructor(code: ErrorKind, message: string, detail?: string) {
    super(message);
    this.name = "CommandError";
    this.code = code;
    if (detail !== undefined) this.detail = detail;
  }
}

function isKind(value: unknown): value is ErrorKind {
  return typeof value === "string" && (ERROR_KINDS as readonly string[]).includes(value);
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return String(value);
  } catch {
    return "unknown failure";
  }
}

export function toCommandError(value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (value !== null && typeof value === "object" && "code" in value) {
    const record = value as { code: unknown; message?: unknown; detail?: unknown };
    if (isKind(record.code)) {
      const detail = typeof record.detail === "string" ? record.detail : undefined;
      return new CommandError(record.code, typeof record.message === "string" ? record.message : "", detail);
    }
  }
  return new CommandError("internal", asText(value));
}

export type Args = Record<string, unknown>;

/** Calls a command by its snake_case name; failures are always `CommandError`s. */
export async function invokeCommand<T = unknown>(name: string, args?: Args): Promise<T> {
  try {
    return (await postChannel(name, JSON.stringify(args ?? {}), { "content-type": "application/json" })) as T;
  } catch (reason) {
    throw toCommandError(reason);
  }
}

/** The one command that takes raw bytes: a book's new cover picture. */
export async function invokeCoverSet<T = unknown>(bookId: number, bytes: ArrayBuffer | Uint8Array): Promise<T> {
  try {
    const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    return (await postChannel("zerez_cover_set", body as BodyInit, {
      "content-type": "application/octet-stream",
      "x-zb-book": String(bookId),
    })) as T;
  } catch (reason) {
    throw toCommandError(reason);
  }
}
