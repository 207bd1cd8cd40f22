// Which recognition backend the worker uses, from the environment (the core
// passes its own, including what it loaded from the project's .env file).

export const NOT_CONFIGURED_MESSAGE =
  '音声認識が設定されていません。Google Cloud Speech-to-Text を使うには GOOGLE_APPLICATION_CREDENTIALS に' +
  'サービスアカウントの鍵ファイルを設定してください。OpenAI 互換の文字起こし API を使うには ' +
  'VELMORA_TRANSCRIBE_BASE_URL（必要なら VELMORA_TRANSCRIBE_API_KEY と VELMORA_TRANSCRIBE_MODEL も）を設定してください。';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '::1', '[::1]']);

function value(env, name) {
  const v = env[name];
  return typeof v === 'string' && v.trim() !== '' ? v.trim() : undefined;
}

/**
 * Splits "host:port" (or "[v6]:port", or a bare host) for the gRPC client.
 * @param {string} endpoint
 */
export function parseEndpoint(endpoint) {
  const match = /^(\[[^\]]+\]|[^:]+)(?::(\d+))?$/.exec(endpoint);
  if (!match) throw new Error(`VELMORA_GOOGLE_SPEECH_ENDPOINT is not host:port: ${endpoint}`);
  const host = match[1];
  return {
    host: host.replace(/^\[|\]$/g, ''),
    port: match[2] ? Number(match[2]) : 443,
    loopback: LOOPBACK_HOSTS.has(host),
  };
}

/**
 * @param {Record<string, string | undefined>} env
 * @returns {{kind: 'google', endpoint?: {host: string, port: number, loopback: boolean}}
 *   | {kind: 'transcription', baseUrl: string, apiKey?: string, model: string, timeoutMs: number}
 *   | {kind: 'none', message: string}
 *   | {kind: 'invalid', message: string}}
 */
export function chooseBackend(env) {
  const endpoint = value(env, 'VELMORA_GOOGLE_SPEECH_ENDPOINT');
  const googleConfigured = Boolean(value(env, 'GOOGLE_APPLICATION_CREDENTIALS') || endpoint);
  const baseUrl = value(env, 'VELMORA_TRANSCRIBE_BASE_URL');
  const forced = value(env, 'VELMORA_SPEECH_BACKEND');

  const google = () => {
    try {
      return { kind: 'google', endpoint: endpoint ? parseEndpoint(endpoint) : undefined };
    } catch (error) {
      return { kind: 'invalid', message: error.message };
    }
  };
  const transcription = () => {
    const timeout = Number(value(env, 'VELMORA_TRANSCRIBE_TIMEOUT_MS') ?? 30000);
    return {
      kind: 'transcription',
      baseUrl,
      apiKey: value(env, 'VELMORA_TRANSCRIBE_API_KEY'),
      model: value(env, 'VELMORA_TRANSCRIBE_MODEL') ?? 'whisper-1',
      timeoutMs: Number.isFinite(timeout) && timeout > 0 ? timeout : 30000,
    };
  };

  if (forced === 'google') return googleConfigured ? google() : { kind: 'none', message: NOT_CONFIGURED_MESSAGE };
  if (forced === 'transcription') {
    return baseUrl ? transcription() : { kind: 'none', message: NOT_CONFIGURED_MESSAGE };
  }
  if (forced !== undefined) {
    return { kind: 'invalid', message: `VELMORA_SPEECH_BACKEND must be google or transcription, not ${forced}` };
  }
  if (googleConfigured) return google();
  if (baseUrl) return transcription();
  return { kind: 'none', message: NOT_CONFIGURED_MESSAGE };
}
