import { exists, t } from "../i18n/instance";
import { toCommandError, type CommandError } from "./command";

const OPDS_CODES = new Set([
  "port_in_use",
  "invalid_port",
  "permission_denied",
  "bind_failed",
  "runtime_failed",
  "auth_incomplete",
  "keychain",
  "invalid_credentials",
]);

export function errorTextKey(error: Pick<CommandError, "code" | "message" | "detail">): string {
  if (error.detail) return `errors.detail.${error.detail}`;
  if (error.message.startsWith("opds.")) {
    const rest = error.message.slice("opds.".length);
    if (OPDS_CODES.has(rest)) return `errors.opds.${rest}`;
  }
  return `errors.code.${error.code}`;
}

/** The text a user sees for any failure. */
export function errorText(reason: unknown): string {
  return t(errorTextKey(toCommandError(reason)));
}

/** Outcome text of a dotted job or add-on code, from the first namespace that has it. */
export function reasonText(code: string, namespaces: readonly string[]): string {
  const key = `reason.${code.replace(/\./g, "_")}`;
  for (const ns of namespaces) {
    if (exists(`${ns}:${key}`)) return t(`${ns}:${key}`);
  }
  return t(`${namespaces[0]}:reason.other`);
}
