import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { Button, tr } from "@halvern/ui";

export interface ErrorBoundaryProps {
  children?: ReactNode;
  /** A short name such as a panel or section id. */
  label?: string;
  /** The page-level boundary: its card covers the whole window. */
  fullscreen?: boolean;
  /** A change clears a shown crash. */
  resetKey?: unknown;
}

interface State {
  error: unknown;
  failed: boolean;
  mount: number;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A render crash inside one panel or screen shows a card with a reload button instead of
 *  blanking a terminal that may hold an open position. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { error: null, failed: false, mount: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const tag = this.props.label ? `[ErrorBoundary ${this.props.label}]` : "[ErrorBoundary]";
    console.error(tag, error, info.componentStack);
  }

  componentDidUpdate(prev: ErrorBoundaryProps): void {
    if (this.state.failed && prev.resetKey !== this.props.resetKey) this.reload();
  }

  private reload = () => {
    this.setState((s) => ({ error: null, failed: false, mount: s.mount + 1 }));
  };

  render(): ReactNode {
    if (!this.state.failed) {
      return <Fragment key={this.state.mount}>{this.props.children}</Fragment>;
    }
    const { label, fullscreen } = this.props;
    return (
      <div
        role="alert"
        style={{
          ...(fullscreen
            ? { position: "fixed", inset: 0, zIndex: 9999 }
            : { width: "100%", height: "100%" }),
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
          gap: 10,
          padding: 16,
          background: "var(--s2)",
          color: "var(--mid)",
          fontFamily: "var(--font-mono)",
          fontSize: "var(--fs-sm)",
        }}
      >
        <div style={{ color: "var(--bear)", fontWeight: 600 }}>
          {label
            ? tr("The {p} panel crashed", { p: label })
            : tr("Something broke while rendering")}
        </div>
        <div
          style={{
            color: "var(--low)",
            fontSize: "var(--fs-micro)",
            maxWidth: 400,
            overflowWrap: "anywhere",
            textAlign: "center",
          }}
        >
          {messageOf(this.state.error)}
        </div>
        <Button onClick={this.reload}>{tr("Reload")}</Button>
      </div>
    );
  }
}
