// Rules shared by the editors that print script text: what a bot's name, an identifier and a
// string literal may hold. The printed text is compiled on the service as written, so nothing the
// trader types may close a string or start a new line of code.

/** A bot name: 1 to 60 letters, digits, blanks, "_", "." and "-". */
export const BOT_NAME_PATTERN = /^[\p{L}\p{Nd} _.-]{1,60}$/u;

export const BOT_NAME_MESSAGE = "Bot name: letters, digits, space, _ . - only (up to 60)";

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function isIdentifier(text: string): boolean {
  return IDENTIFIER.test(text);
}

/** Text that can sit between double quotes in the script without ending the string or the line. */
export function isStringLiteralSafe(text: string): boolean {
  return !/["\r\n]/.test(text);
}
