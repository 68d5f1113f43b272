// Themed replacements for the browser's confirm and prompt boxes, callable from anywhere as a
// promise and shown one at a time by the window's single DialogHost. The browser's own boxes
// ignore the theme, escape the focus trap and block the page.

import { useEffect, useState, useSyncExternalStore } from "react";
import { Button, Input, Modal, tr } from "@halvern/ui";

export type DialogTone = "default" | "danger";

export interface ConfirmOptions {
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  tone?: DialogTone;
  /** The confirm button takes the first focus, so Enter sends (the market order's dialog). */
  focusConfirm?: boolean;
}

export interface PromptOptions {
  title: string;
  message?: string;
  initial?: string;
  placeholder?: string;
  submitLabel?: string;
}

export interface ChoiceOption<T> {
  value: T;
  label: string;
  tone?: DialogTone;
}

export interface ChoiceOptions<T> {
  title: string;
  message?: string;
  options: readonly ChoiceOption<T>[];
}

type Request = { id: number } & (
  | { kind: "confirm"; opts: ConfirmOptions; resolve: (v: boolean) => void }
  | { kind: "prompt"; opts: PromptOptions; resolve: (v: string | null) => void }
  | { kind: "choice"; opts: ChoiceOptions<unknown>; resolve: (v: unknown) => void }
);

type NewRequest = Request extends infer R ? (R extends Request ? Omit<R, "id"> : never) : never;

let queue: readonly Request[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function setQueue(next: readonly Request[]): void {
  queue = next;
  for (const l of [...listeners]) l();
}

function enqueue(request: NewRequest): void {
  setQueue([...queue, { ...request, id: nextId++ } as Request]);
}

function answerHead(request: Request, answer: () => void): void {
  if (queue[0] !== request) return;
  setQueue(queue.slice(1));
  answer();
}

export function confirmDialog(opts: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => enqueue({ kind: "confirm", opts, resolve }));
}

export function promptDialog(opts: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => enqueue({ kind: "prompt", opts, resolve }));
}

export function choiceDialog<T>(opts: ChoiceOptions<T>): Promise<T | null> {
  return new Promise((resolve) =>
    enqueue({
      kind: "choice",
      opts: opts as ChoiceOptions<unknown>,
      resolve: resolve as (v: unknown) => void,
    }),
  );
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const messageStyle = { fontSize: "var(--fs-sm)", color: "var(--mid)", lineHeight: 1.5 } as const;

function ConfirmModal({ request }: { request: Extract<Request, { kind: "confirm" }> }) {
  const { opts } = request;
  const answer = (v: boolean) => answerHead(request, () => request.resolve(v));
  // Runs after the dialog has placed its first focus on the close button.
  useEffect(() => {
    if (!opts.focusConfirm) return;
    document.querySelector<HTMLElement>(`[data-dialog-confirm="${request.id}"]`)?.focus();
  }, [opts.focusConfirm, request.id]);
  return (
    <Modal
      title={opts.title}
      width={400}
      onClose={() => answer(false)}
      footer={
        <>
          <Button variant="ghost" onClick={() => answer(false)}>
            {opts.cancelLabel ?? tr("Cancel")}
          </Button>
          <Button
            variant={opts.tone === "danger" ? "danger" : "primary"}
            data-dialog-confirm={request.id}
            onClick={() => answer(true)}
          >
            {opts.confirmLabel ?? tr("Confirm")}
          </Button>
        </>
      }
    >
      {opts.message !== undefined && <div style={messageStyle}>{opts.message}</div>}
    </Modal>
  );
}

function ChoiceModal({ request }: { request: Extract<Request, { kind: "choice" }> }) {
  const { opts } = request;
  const answer = (v: unknown) => answerHead(request, () => request.resolve(v));
  return (
    <Modal
      title={opts.title}
      width={420}
      onClose={() => answer(null)}
      footer={opts.options.map((o, i) => (
        <Button
          key={i}
          variant={o.tone === "danger" ? "danger" : "ghost"}
          onClick={() => answer(o.value)}
        >
          {o.label}
        </Button>
      ))}
    >
      {opts.message !== undefined && <div style={messageStyle}>{opts.message}</div>}
    </Modal>
  );
}

function PromptRequestModal({ request }: { request: Extract<Request, { kind: "prompt" }> }) {
  const { opts } = request;
  const [text, setText] = useState(opts.initial ?? "");
  const answer = (v: string | null) => answerHead(request, () => request.resolve(v));
  const submit = () => answer(text.trim() === "" ? null : text.trim());
  return (
    <Modal
      title={opts.title}
      width={400}
      onClose={() => answer(null)}
      footer={
        <>
          <Button variant="ghost" onClick={() => answer(null)}>
            {tr("Cancel")}
          </Button>
          <Button variant="primary" disabled={text.trim() === ""} onClick={submit}>
            {opts.submitLabel ?? "OK"}
          </Button>
        </>
      }
    >
      {opts.message !== undefined && (
        <div style={{ ...messageStyle, marginBottom: 6 }}>{opts.message}</div>
      )}
      <Input
        autoFocus
        style={{ width: "100%" }}
        value={text}
        placeholder={opts.placeholder}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          }
        }}
      />
    </Modal>
  );
}

/** Shows the head of the window's dialog queue; mounted once per window. */
export function DialogHost() {
  const current = useSyncExternalStore(subscribe, () => queue)[0];
  if (!current) return null;
  // The key remounts the modal for every request, so each starts with its own field and focus.
  const key = current.id;
  switch (current.kind) {
    case "confirm":
      return <ConfirmModal key={key} request={current} />;
    case "choice":
      return <ChoiceModal key={key} request={current} />;
    case "prompt":
      return <PromptRequestModal key={key} request={current} />;
  }
}
