export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

export type ForcedState = "hover" | "pressed" | "focus";

export function stateClass(state?: ForcedState): string | undefined {
  return state ? `is-${state}` : undefined;
}

/** Stops a click on a control that is disabled but still focusable. */
export function stopDisabled(event: { preventDefault(): void; stopPropagation(): void }): void {
  event.preventDefault();
  event.stopPropagation();
}
