// Recognition through Google Cloud Speech-to-Text streaming recognition
// ("ja-JP", interim results) with the official client. Credentials come the
// usual way (GOOGLE_APPLICATION_CREDENTIALS). VELMORA_GOOGLE_SPEECH_ENDPOINT
// sends the stream elsewhere; a loopback endpoint (a local emulator or test
// server) is spoken to in plain text without credentials.

import speech from '@google-cloud/speech';
import { grpc } from 'google-gax';

export const STREAMING_CONFIG = Object.freeze({
  config: {
    encoding: 'LINEAR16',
    sampleRateHertz: 16000,
    audioChannelCount: 1,
    languageCode: 'ja-JP',
    enableAutomaticPunctuation: true,
  },
  interimResults: true,
});

export class GoogleBackend {
  /**
   * @param {{endpoint?: {host: string, port: number, loopback: boolean}}} config
   * @param {(event: object) => void} emit
   */
  constructor(config, emit) {
    this.config = config;
    this.emit = emit;
    this.client = null;
    this.stream = null;
    this.closed = null;
  }

  async start() {
    const options = {};
    const endpoint = this.config.endpoint;
    if (endpoint) {
      options.apiEndpoint = endpoint.host;
      options.port = endpoint.port;
      if (endpoint.loopback) options.sslCreds = grpc.credentials.createInsecure();
    }
    this.client = new speech.SpeechClient(options);
    this.stream = this.client.streamingRecognize(STREAMING_CONFIG);
    this.closed = new Promise((resolve) => {
      this.stream.on('data', (response) => this.#results(response));
      // When the service ends the stream (for example "10 ABORTED: Stream
      // timed out after receiving no more client requests.") its words are
      // passed on unchanged: the page recognises that case.
      this.stream.on('error', (error) => {
        this.emit({ type: 'error', message: error.message });
        this.stream = null;
        resolve();
      });
      this.stream.on('end', resolve);
      this.stream.on('close', resolve);
    });
  }

  /** @param {Buffer} pcm */
  write(pcm) {
    if (this.stream && pcm.length > 0) this.stream.write(pcm);
  }

  /** Ends the audio and waits for the last results. */
  async end() {
    if (this.stream) this.stream.end();
    if (this.closed) await this.closed;
    if (this.client) await this.client.close().catch(() => {});
  }

  #results(response) {
    for (const result of response.results ?? []) {
      const text = result.alternatives?.[0]?.transcript;
      if (!text) continue;
      const event = { type: 'transcript', text, isFinal: Boolean(result.isFinal) };
      if (!result.isFinal && typeof result.stability === 'number' && result.stability > 0) {
        event.stability = result.stability;
      }
      this.emit(event);
    }
  }
}
