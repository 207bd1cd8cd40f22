// The renderer's input: {"invoiceHtml": string, "outputPath": absolute path}.

import path from 'node:path';

/** Parses the input text; throws an Error that says what is wrong. */
export function readRendererInput(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new Error(`not JSON (${error.message})`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('expected a JSON object');
  }
  const { invoiceHtml, outputPath } = value;
  if (typeof invoiceHtml !== 'string' || invoiceHtml.trim() === '') {
    throw new Error('invoiceHtml must be a non-empty string');
  }
  if (typeof outputPath !== 'string' || !path.isAbsolute(outputPath)) {
    throw new Error('outputPath must be an absolute path');
  }
  return { invoiceHtml, outputPath };
}
