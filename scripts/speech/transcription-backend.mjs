// Recognition through an OpenAI-compatible transcription endpoint
// (POST {base}/v1/audio/transcriptions, multipart with a WAV file), such as a
// local whisper server or a hosted service. The endpoint takes whole files,
// so the stream is cut into utterances at pauses and each is posted when it
// ends; each gives one final transcript.

import { UtteranceGate } from './vad.mjs';
import { pcm16MonoWav } from './wav.mjs';

/** The request URL for a base address with or without a trailing "/v1". */
export function transcriptionUrl(baseUrl) {
  const base = baseUrl.replace(/\/+$/, '');
  return base.endsWith('/v1') ? `${base}/audio/transcriptions` : `${base}/v1/audio/transcriptions`;
}

export class TranscriptionBackend {
  /**
   * @param {{baseUrl: string, apiKey?: string, model: string, timeoutMs: number}} config
   * @param {(event: object) => void} emit
   * @param {object} [gateOptions]
   */
  constructor(config, emit, gateOptions) {
    this.config = config;
    this.emit = emit;
    this.url = transcriptionUrl(config.baseUrl);
    // Posts run one after another so that transcripts keep the spoken order.
    this.queue = Promise.resolve();
    this.gate = new UtteranceGate((pcm) => {
      this.queue = this.queue.then(() => this.#transcribe(pcm));
    }, gateOptions);
  }

  async start() {}

  /** @param {Buffer} pcm */
  write(pcm) {
    this.gate.push(pcm);
  }

  /** Transcribes what is still pending and resolves when every post has answered. */
  async end() {
    this.gate.flush();
    await this.queue;
  }

  async #transcribe(pcm) {
    const form = new FormData();
    form.append('file', new Blob([pcm16MonoWav(pcm)], { type: 'audio/wav' }), 'utterance.wav');
    form.append('model', this.config.model);
    form.append('language', 'ja');
    form.append('response_format', 'json');
    const headers = {};
    if (this.config.apiKey) headers.Authorization = `Bearer ${this.config.apiKey}`;
    try {
      const response = await fetch(this.url, {
        method: 'POST',
        headers,
        body: form,
        signal: AbortSignal.timeout(this.config.timeoutMs),
      });
      const body = await response.text();
      if (!response.ok) {
        const detail = body.trim().slice(0, 300);
        this.emit({
          type: 'error',
          message: `transcription request failed: HTTP ${response.status}${detail ? `: ${detail}` : ''}`,
        });
        return;
      }
      let text;
      try {
        text = JSON.parse(body).text;
      } catch {
        this.emit({ type: 'error', message: `transcription response is not JSON: ${body.trim().slice(0, 300)}` });
        return;
      }
      if (typeof text === 'string' && text.trim() !== '') {
        this.emit({ type: 'transcript', text: text.trim(), isFinal: true });
      }
    } catch (error) {
      const cause = error?.cause?.message ? ` (${error.cause.message})` : '';
      this.emit({ type: 'error', message: `transcription request failed: ${error.message}${cause}` });
    }
  }
}
