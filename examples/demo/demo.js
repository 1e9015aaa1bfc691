// TAL:VORO demo: records the computer's own audio output through the desktop
// shell's capture commands and shows it as it arrives.
"use strict";

const bridge = window.__TALVORO_BRIDGE__;

// Texts after which no capture is running any more; any other error (the output
// device went away, say) may pass, so the page keeps polling.
const CAPTURE_OVER = new Set([
  "会議の音声の録音は開始されていません。",
  "会議の音声の録音は停止しています。",
  "会議の音声の取り込みは、しばらく使われていなかったため停止しました。",
  "録音が長すぎるため、会議の音声の取り込みを停止しました (最大 8 時間)。",
]);
const WAVE_SECONDS = 3;
const RETRY_MS = 500;

const $ = (id) => document.getElementById(id);
const ui = {
  shell: $("shell"), start: $("start"), stop: $("stop"), signIn: $("sign-in"),
  state: $("state"), generation: $("generation"), rate: $("rate"), received: $("received"),
  reads: $("reads"), level: $("level"), meter: $("meter"), wave: $("wave"), messages: $("messages"),
};

const capture = {
  running: false,
  generation: null,
  rate: 0,
  samples: 0,
  reads: 0,
  ring: new Float32Array(0),
  ringAt: 0, // where the next sample goes
  level: -Infinity, // dBFS of the newest 50 ms
  peak: -Infinity, // held peak, dBFS
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const textOf = (error) => (typeof error === "string" ? error : String(error && error.message || error));

function invoke(command, args) {
  if (!bridge) return Promise.reject("デスクトップ版の外では使えません。");
  return args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
}

// ---------------------------------------------------------------- messages

let lastMessage = null;

function addMessage(text, kind) {
  const quiet = ui.messages.querySelector(".quiet");
  if (quiet) quiet.remove();
  if (lastMessage && lastMessage.text === text && lastMessage.kind === kind) {
    lastMessage.count += 1;
    lastMessage.counter.textContent = ` (×${lastMessage.count})`;
    return;
  }
  const item = document.createElement("li");
  item.className = kind;
  const time = document.createElement("time");
  time.textContent = new Date().toLocaleTimeString("ja-JP");
  const counter = document.createElement("span");
  item.append(time, document.createTextNode(text), counter);
  ui.messages.append(item);
  ui.messages.scrollTop = ui.messages.scrollHeight;
  lastMessage = {text, kind, count: 1, counter};
}

// ---------------------------------------------------------------- state shown

function showState() {
  ui.state.textContent = capture.running ? "録音中" : "停止中";
  ui.state.classList.toggle("recording", capture.running);
  ui.generation.textContent = capture.generation === null ? "—" : String(capture.generation);
  ui.rate.textContent = capture.rate ? `${capture.rate.toLocaleString("ja-JP")} Hz` : "—";
  ui.received.textContent = capture.rate
    ? `${(capture.samples / capture.rate).toFixed(1)} 秒 (${capture.samples.toLocaleString("ja-JP")} サンプル)`
    : "—";
  ui.reads.textContent = capture.reads ? `${capture.reads.toLocaleString("ja-JP")} 回` : "—";
  ui.start.disabled = capture.running || !bridge;
  ui.stop.disabled = !capture.running;
}

function takeChunk(buffer) {
  const rate = new DataView(buffer).getUint32(0, true);
  const samples = new Float32Array(buffer, 4);
  capture.reads += 1;
  if (rate === 0 || samples.length === 0) return; // nothing captured yet
  if (rate !== capture.rate) {
    capture.rate = rate;
    capture.ring = new Float32Array(rate * WAVE_SECONDS);
    capture.ringAt = 0;
  }
  capture.samples += samples.length;
  const ring = capture.ring;
  for (let i = 0; i < samples.length; i++) {
    ring[capture.ringAt] = samples[i];
    capture.ringAt = (capture.ringAt + 1) % ring.length;
  }
  // Level of the newest 50 ms.
  const span = Math.min(ring.length, Math.round(rate * 0.05));
  let sum = 0;
  for (let i = 1; i <= span; i++) {
    const x = ring[(capture.ringAt - i + ring.length) % ring.length];
    sum += x * x;
  }
  capture.level = 10 * Math.log10(sum / span || 1e-12);
  capture.peak = Math.max(capture.peak, capture.level);
}

// ---------------------------------------------------------------- the recording

async function startCapture() {
  ui.start.disabled = true;
  try {
    const info = await invoke("start_meeting_capture");
    capture.generation = info.generation;
    capture.running = true;
    addMessage(`録音を開始しました (世代 ${info.generation})。`, "info");
    showState();
    poll(info.generation);
  } catch (error) {
    addMessage(textOf(error), "error");
    showState();
  }
}

async function poll(generation) {
  let failing = false;
  while (capture.running && capture.generation === generation) {
    try {
      const chunk = await invoke("read_meeting_capture");
      takeChunk(chunk);
      if (failing && chunk.byteLength > 4) {
        failing = false;
        addMessage("PC の音声の取り込みが再開しました。", "info");
      }
    } catch (error) {
      const text = textOf(error);
      failing = true;
      addMessage(text, "error");
      if (CAPTURE_OVER.has(text)) {
        capture.running = false;
        break;
      }
      await sleep(RETRY_MS);
    }
    showState();
  }
  showState();
}

async function stopCapture() {
  const generation = capture.generation;
  capture.running = false;
  showState();
  try {
    await invoke("stop_meeting_capture", {expected: generation});
    addMessage("録音を停止しました。", "info");
  } catch (error) {
    addMessage(textOf(error), "error");
  }
}

// ---------------------------------------------------------------- drawing

function drawMeter() {
  const canvas = ui.meter;
  const g = canvas.getContext("2d");
  const {width, height} = canvas;
  g.clearRect(0, 0, width, height);
  const toX = (db) => Math.max(0, Math.min(1, (db + 60) / 60)) * width;
  const gradient = g.createLinearGradient(0, 0, width, 0);
  gradient.addColorStop(0, "#2da44e");
  gradient.addColorStop(0.75, "#d4a72c");
  gradient.addColorStop(1, "#cf222e");
  g.fillStyle = gradient;
  g.fillRect(0, 8, toX(capture.level), height - 16);
  g.fillStyle = "#ffffff";
  if (Number.isFinite(capture.peak)) g.fillRect(toX(capture.peak) - 2, 4, 3, height - 8);
  g.fillStyle = "rgba(255,255,255,0.35)";
  for (let db = -60; db <= 0; db += 10) g.fillRect(toX(db), height - 6, 1, 6);
  ui.level.textContent = Number.isFinite(capture.level)
    ? `${capture.level.toFixed(1)} dBFS (ピーク ${capture.peak.toFixed(1)} dBFS)`
    : "—";
  capture.peak = Math.max(capture.level, capture.peak - 0.3); // the held peak sinks slowly
}

function drawWave() {
  const canvas = ui.wave;
  const g = canvas.getContext("2d");
  const {width, height} = canvas;
  const mid = height / 2;
  g.clearRect(0, 0, width, height);
  g.strokeStyle = "rgba(255,255,255,0.15)";
  g.beginPath();
  g.moveTo(0, mid);
  g.lineTo(width, mid);
  g.stroke();
  const ring = capture.ring;
  if (!ring.length) return;
  const perPixel = ring.length / width;
  g.fillStyle = "#58a6ff";
  for (let x = 0; x < width; x++) {
    let low = 0;
    let high = 0;
    const from = Math.floor(x * perPixel);
    const to = Math.floor((x + 1) * perPixel);
    for (let i = from; i < to; i++) {
      const sample = ring[(capture.ringAt + i) % ring.length]; // oldest first
      if (sample < low) low = sample;
      if (sample > high) high = sample;
    }
    const top = mid - Math.min(1, high) * mid;
    const bottom = mid - Math.max(-1, low) * mid;
    g.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}

function frame() {
  drawMeter();
  drawWave();
  requestAnimationFrame(frame);
}

// ---------------------------------------------------------------- download

// What the web app does to save a file it made itself: an <a download> of a blob.
function downloadMinutes() {
  const stamp = new Date().toLocaleString("ja-JP");
  const text = `TAL:VORO 議事録 (デモ)\n作成: ${stamp}\n\n- 録音した会議の要点がここに入ります。\n`;
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], {type: "text/plain;charset=utf-8"}));
  link.download = "議事録.txt";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// ---------------------------------------------------------------- start-up

async function main() {
  if (window.__TALVORO_SHELL__ === "desktop") {
    ui.shell.textContent = `デスクトップ版 (${window.__TALVORO_SHELL_OS__}) で動作中`;
    ui.shell.classList.add("desktop");
  } else {
    ui.shell.textContent = "ブラウザで表示中 — 録音はデスクトップ版で使えます";
    ui.shell.classList.add("browser");
  }
  if (new URLSearchParams(location.search).has("signed-in")) $("signed-in").hidden = false;
  ui.start.addEventListener("click", startCapture);
  ui.stop.addEventListener("click", stopCapture);
  $("download").addEventListener("click", downloadMinutes);
  ui.signIn.addEventListener("click", () => {
    location.href = "/api/auth/cognito/login?next=%2F";
  });
  showState();
  requestAnimationFrame(frame);
  try {
    if ((await invoke("meeting_capture_supported")) !== true) {
      ui.start.disabled = true;
      addMessage("この環境では PC の音声を取り込めません。", "error");
    }
  } catch (error) {
    ui.start.disabled = true;
    addMessage(textOf(error), "info");
  }
}

main();
