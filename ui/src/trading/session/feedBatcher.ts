// Trade prints of one symbol, applied once per display frame. A listener only queues; the drain
// applies the queue in arrival order. During a market sweep hundreds of prints become a few
// frames of work, and a window in the background (where animation frames pause) still drains
// once the queue passes its bound, so the buffer stays bounded and the last price fresh.

export const FORCE_DRAIN_TRADES = 800;

export interface Print {
  price: number;
  qty: number;
  isBuyerMaker: boolean;
  /** Exchange time, ms. */
  ts: number;
  orderType: string;
}

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameScheduler = {
  request: (cb) => requestAnimationFrame(() => cb()),
  cancel: (h) => cancelAnimationFrame(h),
};

export interface DrainTarget {
  /** The prints of one drain, oldest first; never called with none. */
  applyPrints(prints: readonly Print[]): void;
}

export class FeedBatcher {
  private prints: Print[] = [];
  private frame: number | null = null;
  private closed = false;

  constructor(
    private readonly target: DrainTarget,
    private readonly frames: FrameScheduler = animationFrames,
  ) {}

  pushPrints(prints: readonly Print[]): void {
    if (this.closed || prints.length === 0) return;
    for (const p of prints) this.prints.push(p);
    this.schedule();
  }

  /** Drops the queue and any scheduled frame; later pushes are ignored. */
  close(): void {
    this.closed = true;
    this.cancelFrame();
    this.prints = [];
  }

  private schedule(): void {
    if (this.prints.length > FORCE_DRAIN_TRADES) {
      this.cancelFrame();
      this.drain();
      return;
    }
    if (this.frame !== null) return;
    this.frame = this.frames.request(() => {
      this.frame = null;
      this.drain();
    });
  }

  private cancelFrame(): void {
    if (this.frame === null) return;
    this.frames.cancel(this.frame);
    this.frame = null;
  }

  private drain(): void {
    const prints = this.prints;
    this.prints = [];
    if (prints.length > 0) this.target.applyPrints(prints);
  }
}
